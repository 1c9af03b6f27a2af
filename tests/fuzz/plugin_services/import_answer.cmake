vtc_add_fuzzer(import_answer_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/import_answer_fuzz.cpp
    LIBS vtc_plugin_services)
