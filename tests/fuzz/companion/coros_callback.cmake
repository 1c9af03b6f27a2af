vtc_add_fuzzer(coros_callback_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/coros_callback_fuzz.cpp
    LIBS vtc_companion)
