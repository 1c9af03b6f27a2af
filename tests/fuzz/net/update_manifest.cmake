vtc_add_fuzzer(update_manifest_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_manifest_fuzz.cpp
    LIBS vtc_net)
