vtc_add_fuzzer(fit_decode_fuzzer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fit_decode_fuzzer.cpp
    LIBS vtc_core)
