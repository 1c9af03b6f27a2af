vtc_add_fuzzer(weather_timeline_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/weather_timeline_fuzz.cpp
    LIBS vtc_weather)
