# The lockstep report tests read the JSON back with Python's own parser (the system's, which starts fast).
find_program(CV_CORE_PY python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(CV_CORE_PY python3)
if(CV_CORE_PY)
  target_compile_definitions(${CV_TEST} PRIVATE CV_PYTHON="${CV_CORE_PY}")
endif()

# The seam check compares the program's bodies of the core's seams with this test program's own.
add_dependencies(${CV_TEST} corvaline)
find_program(CV_CORE_NM nm)
target_compile_definitions(${CV_TEST} PRIVATE CV_CORVALINE_BINARY="$<TARGET_FILE:corvaline>" CV_NM="${CV_CORE_NM}")
