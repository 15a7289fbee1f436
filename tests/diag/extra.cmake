# Outside judges: Python's own csv and json modules, and numpy, read what the rings write.
find_program(CV_DIAG_PY python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(CV_DIAG_PY python3)
if(CV_DIAG_PY)
  target_compile_definitions(${CV_TEST} PRIVATE CV_PYTHON="${CV_DIAG_PY}")
endif()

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
