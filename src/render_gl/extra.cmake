# The OpenGL renderer creates its context through SDL2 (tests bring EGL).
find_package(SDL2 REQUIRED)
target_link_libraries(${CV_LIB} PUBLIC SDL2::SDL2)
