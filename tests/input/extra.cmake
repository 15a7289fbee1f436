# The input files test starts from the executable's folder, which app's path helpers find.
set(CV_TEST_LIBS cv_input cv_app)

# libFuzzer targets (label fuzz, left out of the usual test run): built by clang at test time when present.
find_program(CV_CLANGXX clang++)
if(CV_CLANGXX)
  foreach(target fuzz_input_ini fuzz_keybinds)
    add_test(NAME input_${target}
      COMMAND bash ${CMAKE_SOURCE_DIR}/tests/input/fuzz/run_fuzz.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/input_fuzz
              ${target} 60)
    set_tests_properties(input_${target} PROPERTIES LABELS fuzz TIMEOUT 600)
  endforeach()
endif()
