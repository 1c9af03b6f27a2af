vtc_add_fuzzer(folder_update_journal_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/folder_update_journal_fuzz.cpp
    LIBS vtc_platform)
