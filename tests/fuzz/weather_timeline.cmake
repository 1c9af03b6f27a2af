# The page reader alone: the fuzz build needs none of the service or the HTTPS client.
vtc_add_fuzzer(weather_timeline_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/weather_timeline_fuzz.cpp
            ${PROJECT_SOURCE_DIR}/weather/timeline.cpp)
