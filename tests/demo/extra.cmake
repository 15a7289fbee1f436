# The default title end to end: its translated game unit and our BIOS's, linked into the test program so that
# start-up runs in-process exactly as the executable does; the disc (BIN/CUE and CHD), the program and the BIOS
# image are made by the build first. Python with Pillow writes and reads the checkpoint pictures.
include(${CMAKE_SOURCE_DIR}/tests/demo/demo_link.cmake)
corvaline_link_demo(${CV_TEST})

# Each test runs the title end to end once or twice: the longest tests of the suite start first.
set(CV_TEST_COST 1000)

# The title's code overlays compiled to native libraries by the compile step (the translator's overlay form,
# cc and tcc), from a capture Python writes with mipsel-linux-gnu-nm's symbols.
find_program(CV_DEMO_NM mipsel-linux-gnu-nm)
find_program(CV_DEMO_CC cc)
find_program(CV_DEMO_TCC tcc)
if(TARGET corvaline_translate AND CV_DEMO_OVERLAYS AND CV_DEMO_NM AND CV_DEMO_CC)
  add_dependencies(${CV_TEST} corvaline_translate demo_overlay_a demo_overlay_b)
  target_compile_definitions(${CV_TEST} PRIVATE CV_TRANSLATOR="$<TARGET_FILE:corvaline_translate>"
                             CV_DEMO_OVERLAYS="${CV_DEMO_OVERLAYS}" CV_MIPS_NM="${CV_DEMO_NM}" CV_CC="${CV_DEMO_CC}")
  if(CV_DEMO_TCC)
    target_compile_definitions(${CV_TEST} PRIVATE CV_TCC="${CV_DEMO_TCC}")
  endif()
  find_program(CV_DEMO_OBJDUMP mipsel-linux-gnu-objdump)
  if(CV_DEMO_OBJDUMP)
    target_compile_definitions(${CV_TEST} PRIVATE CV_MIPS_OBJDUMP="${CV_DEMO_OBJDUMP}")
  endif()
endif()

# The build's overlay toolchain folder (the compile step, the recompiler, the ABI headers, python3 and tcc) put
# beside the executable for the run that compiles the overlays itself from no cache.
if(TARGET overlay_toolchain AND TARGET corvaline_translate)
  add_dependencies(${CV_TEST} overlay_toolchain)
  target_compile_definitions(${CV_TEST} PRIVATE CV_OVERLAY_TOOLCHAIN="${CMAKE_BINARY_DIR}/overlay_toolchain")
endif()

# The run on a BIOS module: our open BIOS's profile and ELF (its functions become the seeds of the module's profile).
if(CV_BIOS_PROFILE AND CV_BIOS_ELF_PATH AND TARGET overlay_toolchain AND TARGET openbios)
  target_compile_definitions(${CV_TEST} PRIVATE CV_OPENBIOS_PROFILE="${CV_BIOS_PROFILE}"
                                                CV_OPENBIOS_ELF="${CV_BIOS_ELF_PATH}")
endif()
