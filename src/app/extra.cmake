# Start-up, host frame and presentation: SDL2 for windows, message boxes, audio and input.
find_package(SDL2 REQUIRED)
target_link_libraries(${CV_LIB} PUBLIC SDL2::SDL2)
# Each part of the application may add its own build steps.
foreach(part startup frame netplay)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${part}/build.cmake)
    include(${CMAKE_CURRENT_LIST_DIR}/${part}/build.cmake)
  endif()
endforeach()
