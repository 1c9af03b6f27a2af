vtc_add_fuzzer(installed_products_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/installed_products_fuzz.cpp
    LIBS vtc_companion)
