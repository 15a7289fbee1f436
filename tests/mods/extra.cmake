# libFuzzer target for manifests (label fuzz, left out of the usual test run): built by clang at test time.
find_program(CV_CLANGXX clang++)
if(CV_CLANGXX)
  add_test(NAME mods_fuzz_manifest
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/mods/fuzz/run_fuzz.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/mods_fuzz
            fuzz_manifest 60)
  set_tests_properties(mods_fuzz_manifest PROPERTIES LABELS fuzz TIMEOUT 600)
endif()
