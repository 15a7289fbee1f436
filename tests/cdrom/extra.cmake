# Test discs are made at build time (genisoimage, our sector wrapper, chdman) into the build tree.
add_executable(cdrom_wrap_sectors ${CMAKE_SOURCE_DIR}/tests/cdrom/fixture_tool/wrap_sectors.cpp)
target_link_libraries(cdrom_wrap_sectors PRIVATE cv_runtime)
set(_cdrom_fixtures ${CMAKE_BINARY_DIR}/cdrom_fixtures)
add_custom_command(OUTPUT ${_cdrom_fixtures}/stamp
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/cdrom/make_fixtures.sh ${_cdrom_fixtures} $<TARGET_FILE:cdrom_wrap_sectors>
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/cdrom/make_fixtures.sh cdrom_wrap_sectors
  COMMENT "Making the cdrom test discs")
add_custom_target(cdrom_fixtures ALL DEPENDS ${_cdrom_fixtures}/stamp)
add_dependencies(${CV_TEST} cdrom_fixtures)
target_compile_definitions(${CV_TEST} PRIVATE CV_CDROM_FIXTURES="${_cdrom_fixtures}")

# libFuzzer targets (label fuzz, left out of the usual test run).
corvaline_fuzz_tests(cdrom TARGETS fuzz_cue_sheet fuzz_chd fuzz_iso9660 ENVIRONMENT "CV_CDROM_FIXTURES=${_cdrom_fixtures}")

# Disc boot through our open BIOS: a probe program on a built disc, booted by the translated BIOS unit.
if(TARGET cv_bios_unit AND TARGET psxexe_pack)
  corvaline_guest_exe(cdrom_boot_probe SOURCES ${CMAKE_SOURCE_DIR}/tests/cdrom/guest/boot_probe.S
                      OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/cdrom_boot)
  set(_boot_discs ${CMAKE_BINARY_DIR}/cdrom_boot/discs)
  add_custom_command(OUTPUT ${_boot_discs}/stamp
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/cdrom/make_boot_disc.sh ${_boot_discs} $<TARGET_FILE:cdrom_wrap_sectors>
            ${cdrom_boot_probe_EXE}
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/cdrom/make_boot_disc.sh cdrom_wrap_sectors cdrom_boot_probe ${cdrom_boot_probe_EXE}
    COMMENT "Making the disc-boot test discs")
  add_custom_target(cdrom_boot_discs ALL DEPENDS ${_boot_discs}/stamp)
  add_dependencies(${CV_TEST} cdrom_boot_discs openbios)
  target_link_libraries(${CV_TEST} PRIVATE cv_bios_unit)
  target_compile_definitions(${CV_TEST} PRIVATE CV_BOOT_DISCS="${_boot_discs}" CV_OPENBIOS_IMAGE="${CV_BIOS_IMAGE}"
                                                CV_BOOT_PROBE_EXE="${cdrom_boot_probe_EXE}")
endif()
