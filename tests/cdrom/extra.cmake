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
