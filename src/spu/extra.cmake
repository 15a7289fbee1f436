# Host audio output: SDL2's audio device (pull callback or queued push).
find_package(PkgConfig REQUIRED)
pkg_check_modules(CV_SPU_SDL2 REQUIRED IMPORTED_TARGET sdl2)
target_link_libraries(${CV_LIB} PUBLIC PkgConfig::CV_SPU_SDL2)
# The per-sample mixer is the SPU's hot path.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/mixer.cpp ${CMAKE_CURRENT_LIST_DIR}/voice_pass.cpp ${CMAKE_CURRENT_LIST_DIR}/envelope.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/reverb.cpp PROPERTIES COMPILE_OPTIONS "-O3")
