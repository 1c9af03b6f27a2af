# Checks that a plug-in binary loads without GTK and libcurl, which it opens on first use: neither
# is among the libraries it loads (its own and theirs), and none of their functions is left for
# the loader to bind.
# Usage: cmake -DBINARY=<path> -P check_lazy_libraries.cmake
execute_process(COMMAND ldd ${BINARY} OUTPUT_VARIABLE libraries RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "ldd failed on ${BINARY}")
endif()
if(libraries MATCHES "lib(gtk|gdk)-3|libcurl")
    message(FATAL_ERROR "${BINARY} loads ${CMAKE_MATCH_0}:\n${libraries}")
endif()
execute_process(COMMAND nm -D --undefined-only ${BINARY}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm failed on ${BINARY}")
endif()
if(symbols MATCHES "[ \n](gtk|gdk|curl)_[a-z0-9_]+")
    message(FATAL_ERROR "${BINARY} binds ${CMAKE_MATCH_0} at load")
endif()
