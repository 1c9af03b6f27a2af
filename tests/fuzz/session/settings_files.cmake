vtc_add_fuzzer(settings_files_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_files_fuzz.cpp
    LIBS vtc_session vtc_diagnostics)
