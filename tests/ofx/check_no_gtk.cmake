# Checks that a plug-in binary loads without GTK: no GTK or GDK library among the libraries it
# loads (its own and theirs), and no GTK or GDK function left for the loader to bind.
# Usage: cmake -DBINARY=<path> -P check_no_gtk.cmake
execute_process(COMMAND ldd ${BINARY} OUTPUT_VARIABLE libraries RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "ldd failed on ${BINARY}")
endif()
if(libraries MATCHES "lib(gtk|gdk)-3")
    message(FATAL_ERROR "${BINARY} loads GTK:\n${libraries}")
endif()
execute_process(COMMAND nm -D --undefined-only ${BINARY}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm failed on ${BINARY}")
endif()
if(symbols MATCHES "[ \n](gtk|gdk)_[a-z0-9_]+")
    message(FATAL_ERROR "${BINARY} binds ${CMAKE_MATCH_0} at load")
endif()
