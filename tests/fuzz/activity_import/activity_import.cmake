# The activity import's parsers of outside input: relay and Garmin JSON, Set-Cookie headers, ZIP
# archives, raw response headers, and the COROS callback and authorize URLs.
foreach(target activity_relay_json activity_garmin_json activity_cookies activity_zip
        activity_response_headers activity_query_url)
    vtc_add_fuzzer(${target}_fuzz
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/${target}_fuzz.cpp
        LIBS vtc_activity_import)
endforeach()
