# The default title end to end: its translated game unit and our BIOS's, linked into the test program so that
# start-up runs in-process exactly as the executable does; the disc (BIN/CUE and CHD), the program and the BIOS
# image are made by the build first. Python with Pillow writes and reads the checkpoint pictures.
add_dependencies(${CV_TEST} corvaline)
if(TARGET cv_demo_unit AND TARGET cv_bios_unit AND TARGET demo_disc AND CV_DEMO_CHD)
  target_link_libraries(${CV_TEST} PRIVATE cv_bios_unit cv_demo_unit)
  set(CV_TEST_HAS_GAME_UNIT ON)
  add_dependencies(${CV_TEST} demo_disc demo_exe)
  target_compile_definitions(${CV_TEST} PRIVATE CV_HAVE_DEMO=1 CV_DEMO_EXE="${CV_DEMO_EXE}"
                             CV_DEMO_CUE="${CV_DEMO_CUE}" CV_DEMO_CHD="${CV_DEMO_CHD}"
                             CV_BIOS_IMAGE="${CV_BIOS_IMAGE}")
endif()
find_program(CV_DEMO_PY python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(CV_DEMO_PY python3)
if(CV_DEMO_PY)
  target_compile_definitions(${CV_TEST} PRIVATE CV_PYTHON="${CV_DEMO_PY}")
endif()

# Each test runs the title end to end once or twice: the longest tests of the suite start first.
set(CV_TEST_COST 1000)
