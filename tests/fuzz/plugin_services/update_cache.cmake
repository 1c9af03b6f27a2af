vtc_add_fuzzer(update_cache_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_cache_fuzz.cpp
    LIBS vtc_plugin_services)
