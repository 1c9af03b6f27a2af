vtc_add_fuzzer(fuzz_param_assignments
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_param_assignments.cpp
    LIBS vtc_tools)
