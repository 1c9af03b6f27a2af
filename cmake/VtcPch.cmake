# Precompiled headers. Reading the standard headers (and GoogleTest's in the tests) again for
# every source is a large part of a small source's compile time, most of all in the sanitizer
# builds. GCC takes a precompiled header only when it was made with the same code generation
# flags, so there are two: one for the libraries (the build's flags, -fPIC) and one for the test
# programs (-O0, -fPIE).
#
# Clang's precompiled headers are stricter about macros than GCC's; the fuzz build (clang) goes
# without.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(vtc_pch_default ON)
else()
    set(vtc_pch_default OFF)
endif()
option(VTC_PCH "Precompile the standard headers (and GoogleTest's for the tests)" ${vtc_pch_default})

if(VTC_PCH AND CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    # ccache caches a source that reads a precompiled header only with these.
    set(CMAKE_CXX_COMPILER_LAUNCHER env
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

# GCC 12 warns falsely (-Warray-bounds inside std::string's operator+) on these when they read the
# precompiled header in the ThreadSanitizer build: they read the headers themselves.
set(VTC_PCH_SKIP net/update_manifest.cpp gauges/gauge_kind_info.cpp)

if(VTC_PCH)
    # GTK's and libsecret's flags bring -pthread, which defines _REENTRANT, and GCC refuses a
    # precompiled header made without it. The macro changes nothing in glibc; every source gets it.
    add_compile_options(-pthread)
endif()

set(VTC_PCH_STD_HEADERS
    <algorithm> <array> <atomic> <charconv> <chrono> <cmath> <condition_variable> <cstddef>
    <cstdint> <cstdio> <cstdlib> <cstring> <deque> <filesystem> <fstream> <functional>
    <limits> <map> <memory> <mutex> <optional> <set> <span> <sstream> <stdexcept> <string>
    <string_view> <system_error> <thread> <unordered_map> <utility> <vector>)

# vtc_pch_host(<name> [TEST]): an object library whose only job is to make the precompiled header
# that other targets reuse.
function(vtc_pch_host name)
    cmake_parse_arguments(ARG "TEST" "" "" ${ARGN})
    set(anchor ${CMAKE_CURRENT_BINARY_DIR}/${name}_anchor.cpp)
    file(CONFIGURE OUTPUT ${anchor} CONTENT "// Makes the precompiled header only.\n")
    add_library(${name} OBJECT ${anchor})
    set(headers ${VTC_PCH_STD_HEADERS})
    if(ARG_TEST)
        # Compiled as the test programs are: -O0 after the build's flags, position-independent
        # executable code.
        set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
        target_compile_options(${name} PRIVATE -O0 -fPIE)
        target_link_libraries(${name} PRIVATE GTest::gtest)
        list(APPEND headers <gtest/gtest.h>)
    endif()
    list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
    list(TRANSFORM headers APPEND ">")
    target_precompile_headers(${name} PRIVATE ${headers})
endfunction()

# Every library with C++ sources below <dir> reuses the libraries' precompiled header.
function(vtc_pch_libraries dir)
    vtc_targets_below(${dir} targets)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$" OR target MATCHES "_pch$")
            continue()
        endif()
        get_target_property(sources ${target} SOURCES)
        get_target_property(source_dir ${target} SOURCE_DIR)
        list(FILTER sources INCLUDE REGEX "\\.cpp$")
        if(NOT sources)
            continue()
        endif()
        target_precompile_headers(${target} REUSE_FROM vtc_pch)
        foreach(source IN LISTS sources)
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir})
            cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
            if(source IN_LIST VTC_PCH_SKIP)
                set_source_files_properties(${PROJECT_SOURCE_DIR}/${source} DIRECTORY ${source_dir}
                    PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
            endif()
        endforeach()
    endforeach()
endfunction()
