find_package(fmt REQUIRED)
find_package(toml11 REQUIRED)
target_link_libraries(${CV_LIB} PUBLIC fmt::fmt toml11::toml11)
