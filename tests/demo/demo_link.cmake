# corvaline_link_demo(target): links the default title's translated game unit and our BIOS's into a test program
# so that start-up runs in-process exactly as the executable does, with the disc, the program and the BIOS image
# made by the build first; defines CV_HAVE_DEMO and the paths when they can be built, and CV_PYTHON (Python with
# Pillow reads and writes the checkpoint pictures).
function(corvaline_link_demo target)
  add_dependencies(${target} corvaline)
  if(TARGET cv_demo_unit AND TARGET cv_bios_unit AND TARGET demo_disc AND CV_DEMO_CHD)
    target_link_libraries(${target} PRIVATE cv_bios_unit cv_demo_unit)
    set(CV_TEST_HAS_GAME_UNIT ON PARENT_SCOPE)
    add_dependencies(${target} demo_disc demo_exe)
    target_compile_definitions(${target} PRIVATE CV_HAVE_DEMO=1 CV_DEMO_EXE="${CV_DEMO_EXE}"
                               CV_DEMO_CUE="${CV_DEMO_CUE}" CV_DEMO_CHD="${CV_DEMO_CHD}"
                               CV_BIOS_IMAGE="${CV_BIOS_IMAGE}")
  endif()
  find_program(CV_DEMO_PY python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(CV_DEMO_PY python3)
  if(CV_DEMO_PY)
    target_compile_definitions(${target} PRIVATE CV_PYTHON="${CV_DEMO_PY}")
  endif()
endfunction()
