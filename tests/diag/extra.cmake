# Outside judges: Python's own csv and json modules, and numpy, read what the rings write.
find_program(CV_DIAG_PY python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(CV_DIAG_PY python3)
if(CV_DIAG_PY)
  target_compile_definitions(${CV_TEST} PRIVATE CV_PYTHON="${CV_DIAG_PY}")
endif()
