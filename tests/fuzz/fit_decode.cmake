vtc_add_fuzzer(fit_decode_fuzzer
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fit_decode_fuzzer.cpp
    LIBS vtc_core)
