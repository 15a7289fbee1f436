# Besides the packages, the suite times media preparation through start-up's launch-timing ring (app).
set(CV_TEST_LIBS cv_mods cv_app)
# The mods tests read the cdrom test discs as donor media.
add_dependencies(${CV_TEST} cdrom_fixtures)
target_compile_definitions(${CV_TEST} PRIVATE CV_CDROM_FIXTURES="${CMAKE_BINARY_DIR}/cdrom_fixtures")

# libFuzzer targets (label fuzz, left out of the usual test run).
corvaline_fuzz_tests(mods TARGETS fuzz_manifest fuzz_inflate fuzz_zip_install)
# The disc-overlay tests wrap genisoimage discs into raw Mode 2 sectors with the cdrom tests' wrapper.
add_dependencies(${CV_TEST} cdrom_wrap_sectors)
target_compile_definitions(${CV_TEST} PRIVATE CV_WRAP_SECTORS="$<TARGET_FILE:cdrom_wrap_sectors>")
# Native overlay code against the hooks: the overlay tests' library is compiled at test time by the system's C
# compiler (its manifest's CRCs by zlib's).
find_program(CV_OVERLAY_CC cc)
if(CV_OVERLAY_CC)
  target_compile_definitions(${CV_TEST} PRIVATE CV_CC="${CV_OVERLAY_CC}")
endif()
find_package(ZLIB REQUIRED)
list(APPEND CV_TEST_LIBS ZLIB::ZLIB)
