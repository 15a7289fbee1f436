# The input files test starts from the executable's folder, which app's path helpers find.
set(CV_TEST_LIBS cv_host_input cv_app)

# libFuzzer targets (label fuzz, left out of the usual test run).
corvaline_fuzz_tests(host_input TARGETS fuzz_input_ini fuzz_keybinds)
