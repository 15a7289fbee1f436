# The window, renderer, events and timers come from SDL2; the window icon is decoded with stb_image.
find_package(SDL2 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(CV_APP_STB REQUIRED IMPORTED_TARGET stb)
target_link_libraries(${CV_LIB} PUBLIC SDL2::SDL2 PkgConfig::CV_APP_STB)
