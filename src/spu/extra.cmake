# Host audio output: SDL2's audio device (pull callback or queued push).
find_package(PkgConfig REQUIRED)
pkg_check_modules(CV_SPU_SDL2 REQUIRED IMPORTED_TARGET sdl2)
target_link_libraries(${CV_LIB} PUBLIC PkgConfig::CV_SPU_SDL2)
