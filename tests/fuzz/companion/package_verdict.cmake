vtc_add_fuzzer(package_verdict_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/package_verdict_fuzz.cpp
    LIBS vtc_companion)
