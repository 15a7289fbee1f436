# The field-of-view scale reader parses the game file itself.
find_package(toml11 REQUIRED)
target_link_libraries(${CV_LIB} PRIVATE toml11::toml11)
