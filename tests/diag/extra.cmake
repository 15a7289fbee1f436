# The crash, signal and watchdog rows run a small child program (with line tables, so addr2line names its
# functions) in a folder of their own, read the reports with Python's json and the addresses with addr2line.
add_executable(diag_child ${CMAKE_SOURCE_DIR}/tests/diag/child/diag_child.cpp)
target_link_libraries(diag_child PRIVATE cv_runtime cv_guest_stand_in)
target_include_directories(diag_child PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(diag_child PRIVATE -g)
add_dependencies(${CV_TEST} diag_child)
find_program(CV_DIAG_PY python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(CV_DIAG_PY python3)
find_program(CV_DIAG_ADDR2LINE addr2line)
target_compile_definitions(${CV_TEST} PRIVATE CV_DIAG_CHILD="$<TARGET_FILE:diag_child>" CV_PYTHON="${CV_DIAG_PY}"
                           CV_ADDR2LINE="${CV_DIAG_ADDR2LINE}"
                           CV_DIAG_READER="${CMAKE_SOURCE_DIR}/tests/diag/read_report.py")
