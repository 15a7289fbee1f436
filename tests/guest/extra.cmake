# Guest test programs: each built for the console (PS-X EXE) and, where a Linux run means the same thing, as
# a Linux mipsel twin that qemu-mipsel runs as the independent oracle.
set(guest_programs ${CMAKE_CURRENT_LIST_DIR}/programs)
set(twin_programs alu shifts muldiv loadstore branches loaddelay fall_loop)
set(console_programs ${twin_programs} gte faults kernel_delay irq_vblank draw_clamp tailstore counter_poll device_poll
                     cop_exceptions cop0_user bc0 ram_poll widescreen widescreen_view mod_hooks fall_irq held_irq
                     known_span device_wait)
foreach(prog IN LISTS console_programs)
  set(link 0x80010000)
  if(prog STREQUAL "kernel_delay")
    set(link 0x80008000)
  endif()
  corvaline_guest_exe(guest_${prog} SOURCES ${guest_programs}/${prog}.S LINK_ADDRESS ${link}
                      INCLUDE_DIRECTORIES ${guest_programs} ENTRY run_tests
                      OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/guest_programs)
  add_dependencies(${CV_TEST} guest_${prog})
endforeach()

# The twins keep the C library's calling convention (abicalls, non-shared), so its start files link cleanly.
find_program(CORVALINE_QEMU_MIPSEL qemu-mipsel)
if(NOT CORVALINE_QEMU_MIPSEL)
  message(FATAL_ERROR "guest tests: qemu-mipsel not found. Run: bash scripts/setup.sh")
endif()
foreach(prog IN LISTS twin_programs)
  set(twin ${CMAKE_BINARY_DIR}/guest_programs/twin_${prog})
  add_custom_command(OUTPUT ${twin}
    COMMAND ${CORVALINE_MIPS_CC} -static -O1 -mno-shared -Wa,-call_nonpic -I${guest_programs}
            -o ${twin} ${CMAKE_CURRENT_LIST_DIR}/twin_main.c ${guest_programs}/${prog}.S
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/twin_main.c ${guest_programs}/${prog}.S ${guest_programs}/common.inc
            ${guest_programs}/mixed_pass.inc
    COMMENT "Building Linux twin ${prog}"
    VERBATIM)
  add_custom_target(twin_${prog} ALL DEPENDS ${twin})
  add_dependencies(${CV_TEST} twin_${prog})
endforeach()
target_compile_definitions(${CV_TEST} PRIVATE CV_GUEST_PROGRAMS="${CMAKE_BINARY_DIR}/guest_programs"
                                              CV_QEMU_MIPSEL="${CORVALINE_QEMU_MIPSEL}")
# The widescreen programs' projections reach the widescreen engine, as in the program.
corvaline_test_gpu_faces()
# The mod hooks test runs the mod runtime's hook tables behind core's face.
list(APPEND CV_TEST_LIBS cv_mods)
