vtc_add_fuzzer(core_parse_bytes_fuzzer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_parse_bytes_fuzzer.cpp
    LIBS vtc_core)
