# The translation rows check the tables against Python's own TOML reader, JSON parser and cp932 codec (the
# system's interpreter, which starts fast).
find_program(CV_ENHANCE_PY python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(CV_ENHANCE_PY python3)
if(CV_ENHANCE_PY)
  target_compile_definitions(${CV_TEST} PRIVATE CV_PYTHON="${CV_ENHANCE_PY}")
endif()

# The translation loader under libFuzzer (label fuzz, left out of the usual run).
corvaline_fuzz_tests(enhance TARGETS fuzz_translation_file)

# The render-pass rows compare the machine after a pass with a save state taken before: the suite links the whole
# runtime.
set(CV_TEST_LIBS cv_runtime)
