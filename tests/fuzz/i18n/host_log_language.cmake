vtc_add_fuzzer(host_log_language_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_log_language_fuzz.cpp
    LIBS vtc_i18n)
