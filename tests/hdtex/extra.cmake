# The dump rows use the default title's own textures: its asset tool and texconv make them at test time.
if(TARGET demo_assets AND TARGET texconv)
  add_dependencies(${CV_TEST} demo_assets texconv)
  target_compile_definitions(${CV_TEST} PRIVATE CV_DEMO_ASSETS_EXE="$<TARGET_FILE:demo_assets>"
                             CV_TEXCONV_EXE="$<TARGET_FILE:texconv>")
endif()

# libFuzzer targets (label fuzz, left out of the usual test run): key names and "config.yaml", residency blobs.
corvaline_fuzz_tests(hdtex TARGETS fuzz_keyed_config fuzz_hashlist_residency)
