# Helpers that give every subsystem and test folder the same shape.

# corvaline_subsystem(name): the static library cv_<name> from src/<name>/**/*.cpp|*.c (subfolders group a
# subsystem's mechanisms; src/app/main.cpp is the program's entry and stays out). src/<name>/extra.cmake, when
# present, is included afterwards with CV_LIB set, to add private dependencies or generated sources.
function(corvaline_subsystem name)
  set(dir ${CMAKE_SOURCE_DIR}/src/${name})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  list(FILTER srcs EXCLUDE REGEX "^${dir}/main\\.cpp$")
  # src/<name>/stand_in/: bodies that stand in for a generated unit in programs that link none (the tests);
  # they form cv_<name>_stand_in (objects, linked whole), never part of cv_<name>, so a program holds exactly
  # one body of each.
  list(FILTER srcs EXCLUDE REGEX "^${dir}/stand_in/")
  file(GLOB_RECURSE stand_in_srcs CONFIGURE_DEPENDS ${dir}/stand_in/*.cpp)
  if(stand_in_srcs)
    add_library(cv_${name}_stand_in OBJECT ${stand_in_srcs})
    target_include_directories(cv_${name}_stand_in PUBLIC ${CMAKE_SOURCE_DIR}/src)
  endif()
  if(NOT srcs)
    set(stub ${CMAKE_BINARY_DIR}/empty/${name}_empty.cpp)
    file(WRITE ${stub} "// subsystem ${name} has no sources yet\n")
    set(srcs ${stub})
  endif()
  add_library(cv_${name} STATIC ${srcs})
  target_include_directories(cv_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  set(CV_LIB cv_${name})
  if(EXISTS ${dir}/extra.cmake)
    include(${dir}/extra.cmake)
  endif()
endfunction()

# corvaline_fuzz_tests(label TARGETS target... [ARGS arg...] [ENVIRONMENT var=value...]): each libFuzzer target
# of tests/<label>/fuzz/ as a ctest <label>_<target> of label fuzz (left out of the usual test run), which
# tests/<label>/fuzz/run_fuzz.sh builds with clang at test time and runs for 60 seconds; ARGS follow the script's
# own. Nothing when there is no clang.
function(corvaline_fuzz_tests label)
  cmake_parse_arguments(F "" "" "TARGETS;ARGS;ENVIRONMENT" ${ARGN})
  find_program(CV_CLANGXX clang++)
  if(NOT CV_CLANGXX)
    return()
  endif()
  foreach(target IN LISTS F_TARGETS)
    add_test(NAME ${label}_${target}
      COMMAND bash ${CMAKE_SOURCE_DIR}/tests/${label}/fuzz/run_fuzz.sh ${CMAKE_SOURCE_DIR}
              ${CMAKE_BINARY_DIR}/${label}_fuzz ${target} 60 ${F_ARGS})
    set_tests_properties(${label}_${target} PROPERTIES LABELS fuzz TIMEOUT 600)
    if(F_ENVIRONMENT)
      set_tests_properties(${label}_${target} PROPERTIES ENVIRONMENT "${F_ENVIRONMENT}")
    endif()
  endforeach()
endfunction()

# corvaline_test_common(): cv_test_common, what every test program shares compiled once: GoogleTest's header
# precompiled (most of a small test file's compile time; each program compiling its own took a second and more
# per program and leg) and the object of tests/headless_environment.cpp. The test programs take the header with
# REUSE_FROM: the header is used only by a file that defines the macros it was compiled with the same way, so every
# program's files get _REENTRANT, which the programs over SDL's libraries already had from SDL's flags (a no-op under
# g++, whose _GNU_SOURCE already selects a later POSIX level). A file that the header does not fit fails to build
# rather than compiling GoogleTest's header itself unnoticed.
function(corvaline_test_common)
  add_library(cv_test_common OBJECT ${CMAKE_SOURCE_DIR}/tests/headless_environment.cpp)
  target_link_libraries(cv_test_common PRIVATE GTest::gtest GTest::gmock)
  target_compile_definitions(cv_test_common PUBLIC _REENTRANT)
  target_compile_options(cv_test_common INTERFACE -Werror=invalid-pch)
  target_precompile_headers(cv_test_common PRIVATE <gtest/gtest.h>)
endfunction()

# corvaline_test_suite(label dir): one GoogleTest program test_<label> from dir/*.cpp, its tests carrying
# the ctest label <label>. The program links what it exercises: CV_TEST_LIBS, by default the library cv_<label>
# (with the libraries it names), else the whole runtime. dir/extra.cmake, when present, is included with CV_TEST
# set (fixtures, guest programs, extra libraries) and may set CV_TEST_LIBS.
function(corvaline_test_suite label dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  set(CV_TEST test_${label})
  add_executable(${CV_TEST} ${srcs})
  set(CV_TEST_LIBS cv_runtime)
  set(CV_TEST_COST "")
  if(TARGET cv_${label})
    set(CV_TEST_LIBS cv_${label})
  endif()
  target_include_directories(${CV_TEST} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  # The tests' own code compiles at -Og in the optimised builds: the code under test (the libraries, the generated
  # units a suite adds) keeps the build's level, while the test bodies, mostly assertion templates, compile in
  # about 60% of the time -O2 takes.
  set_property(SOURCE ${srcs} APPEND PROPERTY COMPILE_OPTIONS
               $<$<CONFIG:Release,RelWithDebInfo>:-Og>)
  target_compile_definitions(${CV_TEST} PRIVATE CV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" CV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(EXISTS ${dir}/extra.cmake)
    include(${dir}/extra.cmake)
  endif()
  target_link_libraries(${CV_TEST} PRIVATE cv_test_common ${CV_TEST_LIBS} Threads::Threads ${CMAKE_DL_LIBS}
                        GTest::gtest GTest::gmock GTest::gtest_main)
  # Under the sanitizers a test program links at a fixed address: as a position-independent executable it carries
  # 1.5-2 million relative relocations (mostly the checks' source locations and type descriptions) that the loader
  # applies at each start. Only the test programs: the others (the executable, the crash-report child whose
  # module-relative addresses addr2line names) stay as they ship.
  if(CORVALINE_SANITIZE)
    target_link_options(${CV_TEST} PRIVATE -no-pie)
  endif()
  # The suite's own files take GoogleTest's header precompiled once for every program (cv_test_common); what
  # extra.cmake added (generated units, fixtures) is compiled as it is.
  target_precompile_headers(${CV_TEST} REUSE_FROM cv_test_common)
  get_target_property(_cv_all_srcs ${CV_TEST} SOURCES)
  foreach(src IN LISTS _cv_all_srcs)
    if(NOT src IN_LIST srcs)
      set_source_files_properties(${src} TARGET_DIRECTORY ${CV_TEST} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  # A suite whose extra.cmake links a translated game unit sets CV_TEST_HAS_GAME_UNIT; the others take the
  # stand-in game lookups.
  if(NOT CV_TEST_HAS_GAME_UNIT)
    target_link_libraries(${CV_TEST} PRIVATE cv_guest_stand_in)
  endif()
  # A suite of long tests sets CV_TEST_COST so that a first run (no timing history yet) starts them first.
  set(_cv_props LABELS ${label})
  if(CV_TEST_COST)
    list(APPEND _cv_props COST ${CV_TEST_COST})
  endif()
  if(CORVALINE_TEST_GROUPING STREQUAL "suite")
    corvaline_discover_suites(${CV_TEST} ${label} "${CV_TEST_COST}")
  else()
    gtest_discover_tests(${CV_TEST} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ${_cv_props})
  endif()
endfunction()

# corvaline_test_gpu_faces(): called from a suite's extra.cmake whose rows run the GTE against the widescreen
# engine or the GPU's precision switches: the program installs the GPU's bodies behind the GTE's faces before
# main, as start-up does (tests/gpu_faces_environment.cpp), and links the GPU for them.
function(corvaline_test_gpu_faces)
  target_sources(${CV_TEST} PRIVATE ${CMAKE_SOURCE_DIR}/tests/gpu_faces_environment.cpp)
  target_link_libraries(${CV_TEST} PRIVATE cv_gpu)
endfunction()

# How the tests of a GoogleTest program become ctest tests: "test", one process each (the default: a failing test
# is a ctest row of its own); "suite", one process per suite, a long suite split into shards of at most
# CORVALINE_TEST_SHARD_SIZE tests (cmake/CorvalineTestGroups.cmake, discovered at test time). An instrumented
# test program spends 0.5-1.3 s of processor time starting and checking for leaks at exit, more than most of its
# tests take: the sanitizer legs of scripts/test.sh run suites.
set(CORVALINE_TEST_GROUPING test CACHE STRING "One ctest test per GoogleTest test (test) or per suite (suite)")
set_property(CACHE CORVALINE_TEST_GROUPING PROPERTY STRINGS test suite)
if(NOT CORVALINE_TEST_GROUPING MATCHES "^(test|suite)$")
  message(FATAL_ERROR "CORVALINE_TEST_GROUPING is test or suite, not '${CORVALINE_TEST_GROUPING}'")
endif()
set(CORVALINE_TEST_SHARD_SIZE 16 CACHE STRING "The most tests one ctest test runs when tests are grouped by suite")
# The time one ctest test of a suite may take: a shard's tests, each well under a minute under the sanitizers.
set(CORVALINE_TEST_GROUP_TIMEOUT 1200 CACHE STRING "Seconds one ctest test of a suite (or shard) may run")

# corvaline_discover_suites(target label cost): the suites of the GoogleTest program target as ctest tests of the
# label (and the cost, when not empty), listed when ctest starts, after the program is built.
function(corvaline_discover_suites target label cost)
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites)
  set(tests_file ${base}_tests.cmake)
  string(CONCAT content
    "if(EXISTS [==[$<TARGET_FILE:${target}>]==])\n"
    "  if(NOT EXISTS [==[${tests_file}]==] OR\n"
    "     NOT [==[${tests_file}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${target}>]==] OR\n"
    "     NOT [==[${tests_file}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")\n"
    "    include([==[${CMAKE_SOURCE_DIR}/cmake/CorvalineTestGroups.cmake]==])\n"
    "    corvaline_write_suite_tests(EXECUTABLE [==[$<TARGET_FILE:${target}>]==]\n"
    "      WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==] LABEL ${label} COST [==[${cost}]==]\n"
    "      TIMEOUT ${CORVALINE_TEST_GROUP_TIMEOUT} SHARD_SIZE ${CORVALINE_TEST_SHARD_SIZE} DISCOVERY_TIMEOUT 60\n"
    "      OUTPUT [==[${tests_file}]==])\n"
    "  endif()\n"
    "  include([==[${tests_file}]==])\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT ${base}_include.cmake CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()
