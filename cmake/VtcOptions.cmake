option(VTC_TESTS "Build the tests" ON)
option(VTC_BENCH "Build the benchmarks" OFF)
option(VTC_FUZZ "Build the libFuzzer targets (clang only)" OFF)
option(VTC_WERROR "Treat warnings as errors" OFF)
set(VTC_SANITIZE "" CACHE STRING "Sanitizers: empty, 'address,undefined' or 'thread'")

# No -ffast-math and no -march=native: float results must match on every x86-64 machine.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow)
if(VTC_WERROR)
    add_compile_options(-Werror)
endif()

# mold links the many test programs in a fraction of the time and memory ld needs (most of all
# with the sanitizers' runtimes and debug lines); ld where it is missing.
option(VTC_MOLD "Link with mold when the compiler can" ON)
if(VTC_MOLD)
    include(CheckLinkerFlag)
    check_linker_flag(CXX -fuse-ld=mold VTC_HAVE_MOLD)
    if(VTC_HAVE_MOLD)
        add_link_options(-fuse-ld=mold)
    endif()
endif()

if(VTC_SANITIZE)
    add_compile_options(-fsanitize=${VTC_SANITIZE} -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${VTC_SANITIZE})
    if(VTC_SANITIZE MATCHES "undefined")
        add_compile_options(-fno-sanitize-recover=undefined)
    endif()
endif()

if(VTC_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "VTC_FUZZ needs clang (see scripts/fuzz.sh)")
    endif()
    # Stop at the first undefined behaviour, as at the first memory error: a report that lets
    # the run go on is lost among thousands of inputs.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# vtc_targets_below(<dir> <out>): the targets defined in <dir> and every folder below it.
function(vtc_targets_below dir out)
    get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        vtc_targets_below(${sub} below)
        list(APPEND found ${below})
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()
