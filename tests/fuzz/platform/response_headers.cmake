vtc_add_fuzzer(response_headers_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/response_headers_fuzz.cpp
    LIBS vtc_platform_http)
