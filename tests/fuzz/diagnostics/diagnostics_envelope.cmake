vtc_add_fuzzer(diagnostics_envelope_fuzzer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/diagnostics_envelope_fuzzer.cpp
    LIBS vtc_diagnostics)
vtc_add_fuzzer(diagnostics_budget_fuzzer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/diagnostics_budget_fuzzer.cpp
    LIBS vtc_diagnostics)
vtc_add_fuzzer(rate_limits_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/rate_limits_fuzz.cpp
    LIBS vtc_diagnostics)
