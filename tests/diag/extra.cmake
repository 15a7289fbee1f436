# Besides the rings and reports, the suite reads start-up's launch-timing ring (app).
set(CV_TEST_LIBS cv_diag cv_app)
# Outside judges: Python's own csv and json modules, and numpy, read what the rings and reports write.
find_program(CV_DIAG_PY python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(CV_DIAG_PY python3)
find_program(CV_DIAG_ADDR2LINE addr2line)

# The crash, signal and watchdog rows run a small child program (with line tables, so addr2line names its
# functions) in a folder of their own, read the reports with Python's json and the addresses with addr2line.
add_executable(diag_child ${CMAKE_SOURCE_DIR}/tests/diag/child/diag_child.cpp)
target_link_libraries(diag_child PRIVATE cv_runtime cv_guest_stand_in)
target_include_directories(diag_child PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(diag_child PRIVATE -g)
add_dependencies(${CV_TEST} diag_child)
target_compile_definitions(${CV_TEST} PRIVATE CV_DIAG_CHILD="$<TARGET_FILE:diag_child>" CV_PYTHON="${CV_DIAG_PY}"
                           CV_ADDR2LINE="${CV_DIAG_ADDR2LINE}"
                           CV_DIAG_READER="${CMAKE_SOURCE_DIR}/tests/diag/read_report.py")

# A translated game unit of two store functions: the trace hooks must see stores made by translated code.
if(TARGET corvaline_translate AND COMMAND corvaline_guest_exe)
  set(_dg ${CMAKE_BINARY_DIR}/fixtures/diag)
  corvaline_guest_exe(diag_store_probe SOURCES ${CMAKE_CURRENT_LIST_DIR}/guest/store_probe.S
                      LINK_ADDRESS 0x80010000 ENTRY store_word OUTPUT_DIRECTORY ${_dg})
  file(WRITE ${_dg}/seeds.txt "# functions from the ELF's symbols\n")
  set(_dg_unit ${_dg}/unit/probe_functions_00.cpp ${_dg}/unit/probe_tables.cpp)
  add_custom_command(
    OUTPUT ${_dg_unit}
    COMMAND corvaline_translate --exe ${_dg}/diag_store_probe.exe --seeds ${_dg}/seeds.txt
            --elf ${_dg}/diag_store_probe.elf --out ${_dg}/unit --stem probe --reachable
    DEPENDS corvaline_translate diag_store_probe ${_dg}/diag_store_probe.exe VERBATIM)
  target_sources(${CV_TEST} PRIVATE ${_dg_unit})
  target_include_directories(${CV_TEST} PRIVATE ${_dg}/unit)
  target_compile_definitions(${CV_TEST} PRIVATE CV_DIAG_PROBE_EXE="${_dg}/diag_store_probe.exe")
  set(CV_TEST_HAS_GAME_UNIT ON)
endif()

# The debug port's server tests run a Python socket client.
target_compile_definitions(${CV_TEST} PRIVATE CV_DEBUG_PORT_CLIENT="${CMAKE_SOURCE_DIR}/tests/diag/debug_port_client.py")

# libFuzzer target over the debug port's argument readers (label fuzz, run by hand): built by clang when present.
find_program(CV_DIAG_CLANGXX clang++)
if(CV_DIAG_CLANGXX)
  add_test(NAME diag_fuzz_debug_port_args
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/diag/fuzz/run_fuzz.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/diag_fuzz 60)
  set_tests_properties(diag_fuzz_debug_port_args PROPERTIES LABELS fuzz TIMEOUT 600)
endif()
