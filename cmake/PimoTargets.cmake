# Build settings shared by every library, test, fuzz target and benchmark of the project.

find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(Threads REQUIRED)

set(PIMO_WARNINGS -Wall -Wextra)
if(PIMO_WERROR)
    list(APPEND PIMO_WARNINGS -Werror)
endif()

# g++ 12's interprocedural mod/ref analysis miscompiles a call to std::string's move constructor:
# the caller keeps the moved-from string's old buffer pointer across the call and frees that buffer
# again when the temporary dies (a double free whenever a failed Result is moved into an optional).
# The analysis is off for that compiler, for every target.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fno-ipa-modref>)
endif()

# mold links the many programs of the build (each test links the whole stack) several times
# faster than the default linker.
find_program(PIMO_MOLD mold)
if(PIMO_MOLD)
    add_link_options(-fuse-ld=mold)
endif()

if(PIMO_SANITIZE)
    # No vptr check: system libraries built without it (WebKit's JavaScriptCore) release their
    # shared pointers through our instantiations, whose check cannot see their types.
    add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr
                        -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

if(PIMO_FUZZ)
    # Every object gets coverage; only the fuzz executables link the libFuzzer driver.
    add_compile_options(-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address)
endif()

# Our own code: warnings on, headers reached from the repository root ("core/src/error.hpp").
function(pimo_code target)
    target_compile_options(${target} PRIVATE ${PIMO_WARNINGS})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
endfunction()

find_package(GTest)

# Where the test programs that CTest runs whole write their cases' results: CTest counts such a
# program as one test, scripts/test counts its cases.
set(PIMO_TEST_CASES_DIR ${CMAKE_BINARY_DIR}/test-cases)

# pimo_add_whole_test(<name>): one CTest test, named after the GoogleTest program <name>, that runs
# all of its cases in one process and writes their results to <name>.xml in PIMO_TEST_CASES_DIR.
function(pimo_add_whole_test name)
    add_test(NAME ${name} COMMAND ${name} --gtest_output=xml:${PIMO_TEST_CASES_DIR}/${name}.xml)
endfunction()

# pimo_add_test(<name> SOURCES <files...> LIBS <libs...> [LABELS <labels...>] [TIMEOUT <s>]
#               [COST <s>] [SERIAL])
# A program with no labels runs whole: one CTest test named after it, one process for all of its
# cases (starting a program that links the desktop stack costs more than most of its cases). To
# run one case, run the program itself: `<name> --gtest_filter=Suite.Case`. TIMEOUT is then the
# whole program's; COST, the seconds it took under the sanitizers on a loaded machine, makes CTest
# start a long one first on a fresh build, before it has timings of its own.
# A labelled program has each case discovered as a CTest test of its own.
# SERIAL runs each of its tests with no other test beside it: for tests that read the screen's
# pixels as they are drawn, which a loaded machine paints late. They carry the label `serial`:
# scripts/test runs them one at a time beside the other tests, which it runs at a lower priority.
function(pimo_add_test name)
    cmake_parse_arguments(T "SERIAL" "TIMEOUT;COST" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT PIMO_TESTS OR PIMO_FUZZ)
        return()
    endif()
    add_executable(${name} ${T_SOURCES})
    pimo_code(${name})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
    # A labelled program is started once per test: a position-dependent program has its own
    # millions of relocations (most of them the sanitizers' records of our globals) done at link
    # time instead of at every start.
    target_link_options(${name} PRIVATE -no-pie)
    if(NOT T_LABELS AND NOT T_SERIAL)
        pimo_add_whole_test(${name})
        if(T_TIMEOUT)
            set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
        endif()
        if(T_COST)
            set_tests_properties(${name} PROPERTIES COST ${T_COST})
        endif()
        return()
    endif()
    if(T_SERIAL)
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                             PROPERTIES LABELS "${T_LABELS}" RUN_SERIAL TRUE
                             DISCOVERY_TIMEOUT 60)
    else()
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${T_LABELS}"
                             DISCOVERY_TIMEOUT 60)
    endif()
    # Included after the discovered tests: gives the long suites a COST on a fresh build, each
    # test the TIMEOUT, and the serial ones their label (a list of labels does not pass through
    # the discovery's PROPERTIES, nor TIMEOUT, which the discovery takes for its own).
    set(costs ${CMAKE_CURRENT_BINARY_DIR}/${name}_costs.cmake)
    file(WRITE ${costs} "set(PIMO_COST_TESTS \"\${${name}_TESTS}\")\n"
                        "include(\"${CMAKE_SOURCE_DIR}/cmake/gtest_costs.cmake\")\n")
    if(T_TIMEOUT)
        file(APPEND ${costs} "if(PIMO_COST_TESTS)\n"
                             "    set_tests_properties(\${PIMO_COST_TESTS} PROPERTIES TIMEOUT ${T_TIMEOUT})\n"
                             "endif()\n")
    endif()
    if(T_SERIAL)
        list(APPEND T_LABELS serial)
        file(APPEND ${costs} "if(PIMO_COST_TESTS)\n"
                             "    set_tests_properties(\${PIMO_COST_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\n"
                             "endif()\n")
    endif()
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${costs})
endfunction()

# pimo_add_fuzz_target(<name> SOURCES <files...> LIBS <libs...> CORPUS <dir>)
# The source defines LLVMFuzzerTestOneInput. In the fuzz build it becomes a libFuzzer program that
# CTest runs for a bounded time; in the ordinary test build it replays the corpus (the regression
# cases) through the same function.
set(PIMO_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs in the fuzz build")
function(pimo_add_fuzz_target name)
    cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
    if(PIMO_FUZZ)
        add_executable(${name} ${F_SOURCES})
        pimo_code(${name})
        target_link_libraries(${name} PRIVATE ${F_LIBS})
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
        set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
        add_test(NAME ${name}
                 COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                         $<TARGET_FILE:${name}> -max_total_time=${PIMO_FUZZ_SECONDS}
                         -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 ${work} ${F_CORPUS})
        set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600
                             FIXTURES_REQUIRED ${name}-dir)
        add_test(NAME ${name}-dir COMMAND ${CMAKE_COMMAND} -E make_directory ${work})
        set_tests_properties(${name}-dir PROPERTIES FIXTURES_SETUP ${name}-dir)
        add_dependencies(fuzz-targets ${name})
    elseif(PIMO_TESTS)
        add_executable(${name}-replay ${F_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/fuzz_replay.cpp)
        pimo_code(${name}-replay)
        target_link_libraries(${name}-replay PRIVATE ${F_LIBS})
        add_test(NAME ${name}-replay COMMAND ${name}-replay ${F_CORPUS})
    endif()
endfunction()

if(PIMO_FUZZ AND NOT TARGET fuzz-targets)
    add_custom_target(fuzz-targets)
endif()

# pimo_add_bench(<name> SOURCES <files...> LIBS <libs...>)
function(pimo_add_bench name)
    cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
    find_package(benchmark REQUIRED)
    add_executable(${name} ${B_SOURCES})
    pimo_code(${name})
    target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
    # scripts/bench runs every program in this folder.
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/benchmarks)
endfunction()
