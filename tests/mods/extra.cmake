# The mods tests read the cdrom test discs as donor media.
add_dependencies(${CV_TEST} cdrom_fixtures)
target_compile_definitions(${CV_TEST} PRIVATE CV_CDROM_FIXTURES="${CMAKE_BINARY_DIR}/cdrom_fixtures")
