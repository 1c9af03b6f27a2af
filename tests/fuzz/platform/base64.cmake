vtc_add_fuzzer(session_base64_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_base64_fuzz.cpp
    LIBS vtc_platform_encoding)
