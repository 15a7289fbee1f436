# Besides the configuration, the suite reads the TOML files of the GTE (field of view) and of the mod packages,
# which go through the configuration's one TOML reader.
set(CV_TEST_LIBS cv_config cv_gte cv_mods)

# libFuzzer targets (label fuzz, left out of the usual test run): built by clang at test time when present.
find_program(CV_CLANGXX clang++)
if(CV_CLANGXX)
  foreach(target fuzz_game_config fuzz_settings)
    add_test(NAME config_${target}
      COMMAND bash ${CMAKE_SOURCE_DIR}/tests/config/fuzz/run_fuzz.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/config_fuzz
              ${target} 60 ${CMAKE_BINARY_DIR})
    set_tests_properties(config_${target} PROPERTIES LABELS fuzz TIMEOUT 600)
  endforeach()
endif()
