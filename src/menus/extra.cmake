# The in-game menus run SDL2 message boxes and composite the on-screen display through the SDL renderer.
find_package(SDL2 REQUIRED)
target_link_libraries(${CV_LIB} PUBLIC SDL2::SDL2)
