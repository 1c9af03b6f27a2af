# vtc_check_library_links(<dir>): every static library below <dir> links on its own, all of its
# objects into a shared object (-z defs) with only the libraries it names. A library that refers
# to a function defined only by the programs or bundles using it then fails the build whatever
# the optimiser keeps of the reference; a program's link would catch it only when the object
# holding the reference is pulled in. The shared objects are built with everything else and used
# by nothing.
function(vtc_check_library_links dir)
    vtc_targets_below(${dir} targets)
    foreach(lib IN LISTS targets)
        get_target_property(type ${lib} TYPE)
        if(NOT type STREQUAL "STATIC_LIBRARY")
            continue()
        endif()
        set(check ${lib}_link_check)
        # Its objects go in directly, so the archive after them adds nothing twice.
        add_library(${check} SHARED $<TARGET_OBJECTS:${lib}>)
        target_link_libraries(${check} PRIVATE ${lib})
        target_link_options(${check} PRIVATE "LINKER:-z,defs")
        set_target_properties(${check} PROPERTIES
            LINKER_LANGUAGE CXX
            LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/link_checks)
    endforeach()
endfunction()
