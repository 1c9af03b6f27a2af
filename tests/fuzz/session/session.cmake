foreach(target chunk_header chunk_list restore_fit restore_weather)
    vtc_add_fuzzer(session_${target}_fuzz
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_${target}_fuzz.cpp
        LIBS vtc_session)
endforeach()
