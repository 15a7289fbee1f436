# Host input reads gamepads and the keyboard through SDL2.
find_package(SDL2 REQUIRED)
target_link_libraries(${CV_LIB} PUBLIC SDL2::SDL2)
