# Besides the packages, the suite times media preparation through start-up's launch-timing ring (app).
set(CV_TEST_LIBS cv_mods cv_app)
# The mods tests read the cdrom test discs as donor media.
add_dependencies(${CV_TEST} cdrom_fixtures)
target_compile_definitions(${CV_TEST} PRIVATE CV_CDROM_FIXTURES="${CMAKE_BINARY_DIR}/cdrom_fixtures")

# libFuzzer targets (label fuzz, left out of the usual test run): built by clang at test time when present.
find_program(CV_CLANGXX clang++)
if(CV_CLANGXX)
  foreach(target fuzz_manifest fuzz_inflate fuzz_zip_install)
    add_test(NAME mods_${target}
      COMMAND bash ${CMAKE_SOURCE_DIR}/tests/mods/fuzz/run_fuzz.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/mods_fuzz
              ${target} 60)
    set_tests_properties(mods_${target} PROPERTIES LABELS fuzz TIMEOUT 600)
  endforeach()
endif()
