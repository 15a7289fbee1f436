# Besides the configuration, the suite reads the TOML files of the GTE (field of view) and of the mod packages,
# which go through the configuration's one TOML reader.
set(CV_TEST_LIBS cv_config cv_gte cv_mods)

# libFuzzer targets (label fuzz, left out of the usual test run); the game file's seeds include the build's.
corvaline_fuzz_tests(config TARGETS fuzz_game_config fuzz_settings ARGS ${CMAKE_BINARY_DIR})
