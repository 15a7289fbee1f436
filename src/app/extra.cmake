# Start-up, host frame and presentation: SDL2 for windows, message boxes, audio and input; the present-shot PNG
# writer takes its Adler-32 from zlib.
find_package(SDL2 REQUIRED)
find_package(ZLIB REQUIRED)
target_link_libraries(${CV_LIB} PUBLIC SDL2::SDL2 ZLIB::ZLIB)
# The path helpers are the one part of app that lower folders use (configuration files beside the executable):
# their own library, so no lower library links the rest of app.
get_target_property(_cv_app_srcs ${CV_LIB} SOURCES)
list(FILTER _cv_app_srcs EXCLUDE REGEX "/src/app/paths\\.cpp$")
set_property(TARGET ${CV_LIB} PROPERTY SOURCES ${_cv_app_srcs})
add_library(cv_app_paths STATIC ${CMAKE_CURRENT_LIST_DIR}/paths.cpp)
target_include_directories(cv_app_paths PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(cv_app_paths PUBLIC cv_config SDL2::SDL2)
# Each part of the application may add its own build steps.
foreach(part startup frame netplay)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${part}/build.cmake)
    include(${CMAKE_CURRENT_LIST_DIR}/${part}/build.cmake)
  endif()
endforeach()
