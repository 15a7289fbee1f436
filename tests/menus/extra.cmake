# The menus run over a booted machine and its save states: the suite links the whole runtime.
set(CV_TEST_LIBS cv_runtime)
# The menu picture's and the port file's outside judges run under Debian's Python, which has numpy and Pillow.
find_program(CV_MENUS_PY python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(CV_MENUS_PY python3)
if(CV_MENUS_PY)
  target_compile_definitions(${CV_TEST} PRIVATE CV_PYTHON="${CV_MENUS_PY}")
endif()
