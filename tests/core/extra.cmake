# The fatal-halt rows read the run report that the diagnostics write behind the core's fatal halt.
list(APPEND CV_TEST_LIBS cv_diag)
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

# The weak-symbol check reads every object the program is linked from: the subsystem libraries and the
# generated units' objects.
set(_cv_program_inputs "")
foreach(sub IN LISTS CV_SUBSYSTEMS)
  list(APPEND _cv_program_inputs "$<TARGET_FILE:cv_${sub}>")
endforeach()
foreach(unit cv_bios_unit cv_demo_unit cv_guest_stand_in)
  if(TARGET ${unit})
    list(APPEND _cv_program_inputs "$<JOIN:$<TARGET_OBJECTS:${unit}>,|>")
  endif()
endforeach()
list(JOIN _cv_program_inputs "|" _cv_program_inputs)
target_compile_definitions(${CV_TEST} PRIVATE "CV_PROGRAM_INPUTS=\"${_cv_program_inputs}\"")
