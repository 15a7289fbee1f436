# Start-up tests run the built program as a child process (corvaline and our BIOS image must exist first),
# run start-up in-process against the translated BIOS, check CRCs against zlib's and read JSON with Python.
# Frame tests check the screen-colour tables against numpy, and the windowed boot-screen test runs the translated
# BIOS and captures the window with xwd under Xvfb.
add_dependencies(${CV_TEST} corvaline)
if(TARGET openbios)
  add_dependencies(${CV_TEST} openbios)
endif()
if(TARGET cv_bios_unit)
  target_link_libraries(${CV_TEST} PRIVATE cv_bios_unit)
  target_compile_definitions(${CV_TEST} PRIVATE CV_HAVE_BIOS_UNIT=1 CV_OPENBIOS_IMAGE="${CV_BIOS_IMAGE}")
endif()
find_package(ZLIB REQUIRED)
target_link_libraries(${CV_TEST} PRIVATE ZLIB::ZLIB)
find_program(CV_APP_PY python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(CV_APP_PY python3)
if(CV_APP_PY)
  target_compile_definitions(${CV_TEST} PRIVATE CV_PYTHON="${CV_APP_PY}")
endif()
# The default title's disc, when the build makes it: the signal test needs a run that lasts.
function(_app_order_after_demo)
  if(TARGET demo_disc AND TARGET test_app)
    add_dependencies(test_app demo_disc)
    target_compile_definitions(test_app PRIVATE CV_DEMO_CUE="${CV_DEMO_CUE}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _app_order_after_demo)
# Start-up's precision modes switch the GPU's tracking through the GTE's faces.
corvaline_test_gpu_faces()
# The windowed signal tests find the program's windows and type into them through Xlib.
find_package(X11 REQUIRED)
target_link_libraries(${CV_TEST} PRIVATE X11::X11)
