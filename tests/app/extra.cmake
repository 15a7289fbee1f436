# Frame and presentation tests: numpy as an outside check of the screen-colour tables; the windowed boot-screen
# test runs our translated BIOS and captures the window with xwd under Xvfb.
if(TARGET openbios)
  add_dependencies(${CV_TEST} openbios)
endif()
if(TARGET cv_bios_unit)
  target_link_libraries(${CV_TEST} PRIVATE cv_bios_unit)
  target_compile_definitions(${CV_TEST} PRIVATE CV_HAVE_BIOS_UNIT=1 CV_OPENBIOS_IMAGE="${CV_BIOS_IMAGE}")
endif()
find_program(CV_APP_PY python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(CV_APP_PY python3)
if(CV_APP_PY)
  target_compile_definitions(${CV_TEST} PRIVATE CV_PYTHON="${CV_APP_PY}")
endif()
