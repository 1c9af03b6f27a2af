# vtc_add_test(<name> SOURCES ... LIBS ... [CONCURRENCY])
# CONCURRENCY tests are the ones the ThreadSanitizer build runs; that build builds nothing else.
function(vtc_add_test name)
    cmake_parse_arguments(ARG "CONCURRENCY" "" "SOURCES;LIBS" ${ARGN})
    if(VTC_SANITIZE STREQUAL "thread" AND NOT ARG_CONCURRENCY)
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} vtc_test_support GTest::gmock GTest::gtest_main)
    # The tests' own code is not optimised: that nearly halves the compile time of the test
    # command, and the code under test keeps the build's flags and sanitizers.
    target_compile_options(${name} PRIVATE -O0)
    # A program's sources compile as one: the test framework's templates are made once, not per
    # source. Names at namespace scope must then differ between a program's sources.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
    if(TARGET vtc_test_pch)
        target_precompile_headers(${name} REUSE_FROM vtc_test_pch)
        # The precompiled header is C++ only.
        set(c_sources ${ARG_SOURCES})
        list(FILTER c_sources INCLUDE REGEX "\\.c$")
        if(c_sources)
            set_source_files_properties(${c_sources} PROPERTIES SKIP_PRECOMPILE_HEADERS ON
                                                         SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
    endif()
    set(labels unit)
    if(ARG_CONCURRENCY)
        set(labels concurrency)
        add_dependencies(vtc_concurrency_tests ${name})
    endif()
    gtest_discover_tests(${name}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        PROPERTIES LABELS "${labels}" ENVIRONMENT "VTC_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
        DISCOVERY_MODE PRE_TEST)
    # Each test also runs after the others of its program, in random order, as a developer runs
    # one program: a test that leans on what another left in process-wide state fails here. The
    # seed is in the output. Long runs start first so they do not trail the whole command.
    if(NOT VTC_SANITIZE STREQUAL "thread")
        add_test(NAME ${name}.whole COMMAND ${name} --gtest_shuffle
                 WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
        set_tests_properties(${name}.whole PROPERTIES
            LABELS "whole" ENVIRONMENT "VTC_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
            COST 1000 TIMEOUT 900)
    endif()
endfunction()

# vtc_add_bench(<name> SOURCES ... LIBS ...)
function(vtc_add_bench name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark_main)
    if(TARGET vtc_test_support)
        target_link_libraries(${name} PRIVATE vtc_test_support)
    endif()
endfunction()

# vtc_add_fuzzer(<name> SOURCES ... LIBS ...): a libFuzzer target under -DVTC_FUZZ=ON (clang).
# In the other builds but ThreadSanitizer's, the entry point is renamed and linked into
# vtc_fuzz_regression, and the test fuzz_corpus.<name> runs it over the seeds in corpus/<name>
# beside the list that adds it (tests/fuzz/<room>/corpus/<name>).
function(vtc_add_fuzzer name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    if(VTC_FUZZ)
        add_executable(${name} ${ARG_SOURCES})
        target_link_libraries(${name} PRIVATE ${ARG_LIBS})
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
        add_dependencies(vtc_fuzzers ${name})
        return()
    endif()
    if(VTC_SANITIZE STREQUAL "thread")
        return()
    endif()
    add_library(${name}_entry OBJECT ${ARG_SOURCES})
    target_link_libraries(${name}_entry PRIVATE ${ARG_LIBS})
    target_compile_definitions(${name}_entry PRIVATE LLVMFuzzerTestOneInput=vtc_fuzz_${name})
    set_property(GLOBAL APPEND PROPERTY VTC_FUZZ_ENTRIES ${name})
    set_property(GLOBAL APPEND PROPERTY VTC_FUZZ_LIBS ${ARG_LIBS})
    add_test(NAME fuzz_corpus.${name}
             COMMAND vtc_fuzz_regression ${name} ${CMAKE_CURRENT_LIST_DIR}/corpus/${name})
    set_tests_properties(fuzz_corpus.${name} PROPERTIES LABELS unit)
endfunction()
