# Helpers that give every subsystem and test folder the same shape.

# corvaline_subsystem(name): the static library cv_<name> from src/<name>/**/*.cpp|*.c (subfolders group a
# subsystem's mechanisms; src/app/main.cpp is the program's entry and stays out). src/<name>/extra.cmake, when
# present, is included afterwards with CV_LIB set, to add private dependencies or generated sources.
function(corvaline_subsystem name)
  set(dir ${CMAKE_SOURCE_DIR}/src/${name})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  list(FILTER srcs EXCLUDE REGEX "^${dir}/main\\.cpp$")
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

# corvaline_test_suite(label dir): one GoogleTest program test_<label> from dir/*.cpp, its tests carrying
# the ctest label <label>. dir/extra.cmake, when present, is included afterwards with CV_TEST set (fixtures,
# guest programs, extra libraries).
function(corvaline_test_suite label dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  set(CV_TEST test_${label})
  add_executable(${CV_TEST} ${srcs} ${CMAKE_SOURCE_DIR}/tests/headless_environment.cpp)
  target_link_libraries(${CV_TEST} PRIVATE cv_runtime GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${CV_TEST} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${CV_TEST} PRIVATE CV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" CV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(EXISTS ${dir}/extra.cmake)
    include(${dir}/extra.cmake)
  endif()
  gtest_discover_tests(${CV_TEST} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label})
endfunction()
