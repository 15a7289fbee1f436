# The translated benchmark's game unit: the interpreter benchmark's loops as a guest program, translated at
# build time and linked into bench_translated only.
if(TARGET bench_translated AND TARGET corvaline_translate AND COMMAND corvaline_guest_exe)
  set(_bt ${CMAKE_BINARY_DIR}/fixtures/bench_translated)
  corvaline_guest_exe(bench_translated_loops SOURCES ${CMAKE_SOURCE_DIR}/bench/translated_loops.S
                      LINK_ADDRESS 0x80010000 ENTRY mixed_loop OUTPUT_DIRECTORY ${_bt})
  file(WRITE ${_bt}/seeds.txt "# functions from the ELF's symbols\n")
  set(_bt_unit ${_bt}/unit/loops_functions_00.cpp ${_bt}/unit/loops_tables.cpp)
  add_custom_command(
    OUTPUT ${_bt_unit}
    COMMAND corvaline_translate --exe ${_bt}/bench_translated_loops.exe --seeds ${_bt}/seeds.txt
            --elf ${_bt}/bench_translated_loops.elf --out ${_bt}/unit --stem loops --reachable
    DEPENDS corvaline_translate bench_translated_loops VERBATIM)
  target_sources(bench_translated PRIVATE ${_bt_unit})
  target_include_directories(bench_translated PRIVATE ${_bt}/unit)
  target_compile_definitions(bench_translated PRIVATE CV_BENCH_LOOPS_EXE="${_bt}/bench_translated_loops.exe")
  list(APPEND CV_BENCH_GAME_UNITS bench_translated)
endif()

# The same loop words as Linux programs for qemu-mipsel, the yardstick of the translated rates: each loop
# called REPEATS times over 100000 passes, built with REPEATS 0 (qemu's start-up alone) and 2000.
find_program(CORVALINE_QEMU_MIPSEL qemu-mipsel)
if(TARGET bench_translated AND CORVALINE_MIPS_CC AND CORVALINE_QEMU_MIPSEL)
  set(_bq ${CMAKE_BINARY_DIR}/fixtures/bench_translated/qemu)
  set(_bq_outputs)
  foreach(loop mixed_loop alu_loop)
    foreach(repeats 0 2000)
      set(_out ${_bq}/${loop}_${repeats})
      add_custom_command(
        OUTPUT ${_out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_bq}
        COMMAND ${CORVALINE_MIPS_CC} -march=r3000 -mabi=32 -msoft-float -EL -mno-abicalls -fno-pic -nostdlib -static
                -Wa,--defsym,REPEATS=${repeats} -DLOOP=${loop} -o ${_out}
                ${CMAKE_SOURCE_DIR}/bench/qemu_loops_main.S ${CMAKE_SOURCE_DIR}/bench/translated_loops.S
        DEPENDS ${CMAKE_SOURCE_DIR}/bench/qemu_loops_main.S ${CMAKE_SOURCE_DIR}/bench/translated_loops.S VERBATIM)
      list(APPEND _bq_outputs ${_out})
    endforeach()
  endforeach()
  add_custom_target(bench_translated_qemu DEPENDS ${_bq_outputs})
  add_dependencies(bench_translated bench_translated_qemu)
  target_compile_definitions(bench_translated PRIVATE CV_BENCH_QEMU_DIR="${_bq}"
                             CV_BENCH_QEMU="${CORVALINE_QEMU_MIPSEL}")
endif()

# Compile cost of translated code per guest instruction (not part of `bench`: it runs the compiler for
# minutes): synthetic C programs through the guest toolchain and the translator, each generated source
# compiled with the build's own command, CPU time and peak RSS from the compiler's rusage; then our BIOS's and
# the default title's units as the build wrote them (run it after a build).
find_program(CORVALINE_MIPS_CC mipsel-linux-gnu-gcc)
find_program(CORVALINE_BENCH_PYTHON python3)
if(TARGET corvaline_translate AND CORVALINE_MIPS_CC AND CORVALINE_BENCH_PYTHON)
  set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
  add_custom_target(bench_translate_compile
    COMMAND ${CORVALINE_BENCH_PYTHON} ${CMAKE_SOURCE_DIR}/bench/translate_compile.py ${CMAKE_BINARY_DIR}
            $<TARGET_FILE:corvaline_translate> ${CORVALINE_MIPS_CC} ${CMAKE_BINARY_DIR}/bench_translate_compile
    DEPENDS corvaline_translate bench_translated
    USES_TERMINAL VERBATIM)
endif()

# The whole-machine benchmark and the save-state one (on the demo machine) run the default title in-process:
# our BIOS's and the title's game units.
foreach(_bd bench_system bench_savestate)
  if(TARGET ${_bd} AND TARGET cv_demo_unit AND TARGET cv_bios_unit AND TARGET demo_disc)
    target_link_libraries(${_bd} PRIVATE cv_bios_unit cv_demo_unit)
    set_target_properties(${_bd} PROPERTIES CV_HAS_GAME_UNIT ON)
    add_dependencies(${_bd} demo_disc)
    target_compile_definitions(${_bd} PRIVATE CV_BENCH_DEMO=1 CV_BENCH_BIOS="${CV_BIOS_IMAGE}"
                               CV_BENCH_DISC="${CV_DEMO_CUE}" CV_BENCH_GAME_TOML="${CMAKE_BINARY_DIR}/game.toml")
  endif()
endforeach()

# The overlay dispatch benchmark compiles its libraries with the system's C compiler, from the tests' library.
find_program(CV_BENCH_CC cc)
if(TARGET bench_overlay_dispatch AND CV_BENCH_CC)
  target_compile_definitions(bench_overlay_dispatch PRIVATE CV_CC="${CV_BENCH_CC}" CV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()

# The OpenGL pipeline's benchmark runs on Mesa's llvmpipe through the renderer tests' EGL context.
if(TARGET bench_gl_pipeline)
  find_package(OpenGL REQUIRED COMPONENTS EGL)
  target_sources(bench_gl_pipeline PRIVATE ${CMAKE_SOURCE_DIR}/tests/render_gl/egl_context.cpp)
  target_link_libraries(bench_gl_pipeline PRIVATE OpenGL::EGL)
endif()

# So does the redrawn generated frame of the frame-generation benchmark.
if(TARGET bench_frame_gen)
  find_package(OpenGL REQUIRED COMPONENTS EGL)
  target_sources(bench_frame_gen PRIVATE ${CMAKE_SOURCE_DIR}/tests/render_gl/egl_context.cpp)
  target_link_libraries(bench_frame_gen PRIVATE OpenGL::EGL)
endif()

# The presentation benchmark uses the same EGL context.
if(TARGET bench_present_display)
  find_package(OpenGL REQUIRED COMPONENTS EGL)
  target_sources(bench_present_display PRIVATE ${CMAKE_SOURCE_DIR}/tests/render_gl/egl_context.cpp)
  target_link_libraries(bench_present_display PRIVATE OpenGL::EGL)
endif()

