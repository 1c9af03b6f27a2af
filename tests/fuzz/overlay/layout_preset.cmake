vtc_add_fuzzer(layout_preset_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/layout_preset_fuzz.cpp
    LIBS vtc_overlay)
vtc_add_fuzzer(portable_layout_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/portable_layout_fuzz.cpp
    LIBS vtc_overlay)
