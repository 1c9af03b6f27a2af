vtc_add_fuzzer(url_crack_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/url_crack_fuzz.cpp
    LIBS vtc_platform_http)
