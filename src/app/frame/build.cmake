# The window icon is decoded with stb_image.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CV_FRAME_STB REQUIRED IMPORTED_TARGET stb)
target_link_libraries(${CV_LIB} PUBLIC PkgConfig::CV_FRAME_STB)
