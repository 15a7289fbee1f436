# The suite exercises the library below (with the libraries it names).
set(CV_TEST_LIBS cv_guest)
# Fixtures of the translator's tests, made at build time with the cross tools: the opcode file and a sweep of
# random instruction words, each as raw text bytes and as objdump's disassembly.
target_link_libraries(${CV_TEST} PRIVATE cv_translate_front)
find_program(CV_MIPSEL_GCC mipsel-linux-gnu-gcc)
find_program(CV_MIPSEL_OBJCOPY mipsel-linux-gnu-objcopy)
find_program(CV_MIPSEL_OBJDUMP mipsel-linux-gnu-objdump)
find_program(CV_MIPSEL_NM mipsel-linux-gnu-nm)
find_program(CV_HOST_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(CV_HOST_PYTHON python3)
if(NOT CV_MIPSEL_GCC OR NOT CV_MIPSEL_OBJCOPY OR NOT CV_MIPSEL_OBJDUMP OR NOT CV_HOST_PYTHON)
  message(FATAL_ERROR "translate tests: mipsel-linux-gnu-gcc, objcopy, objdump or python3 not found. "
                      "Run: bash scripts/setup.sh")
endif()
set(_fx ${CMAKE_BINARY_DIR}/fixtures/translate)
set(_asflags -c -march=r3000 -mabi=32 -EL -mno-abicalls -fno-pic -msoft-float)
set(_dis_flags "-d -M no-aliases,gpr-names=numeric,cp0-names=numeric")
add_custom_command(
  OUTPUT ${_fx}/sweep.S
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_fx}
  COMMAND ${CV_HOST_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/make_sweep.py ${_fx}/sweep.S
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make_sweep.py VERBATIM)
set(_fixture_files "")
foreach(name opcodes sweep)
  if(name STREQUAL "sweep")
    set(_src ${_fx}/sweep.S)
  else()
    set(_src ${CMAKE_CURRENT_LIST_DIR}/${name}.S)
  endif()
  add_custom_command(
    OUTPUT ${_fx}/${name}.bin ${_fx}/${name}.dis
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_fx}
    COMMAND ${CV_MIPSEL_GCC} ${_asflags} -o ${_fx}/${name}.o ${_src}
    COMMAND ${CV_MIPSEL_OBJCOPY} -O binary -j .text ${_fx}/${name}.o ${_fx}/${name}.bin
    COMMAND sh -c "${CV_MIPSEL_OBJDUMP} ${_dis_flags} ${_fx}/${name}.o > ${_fx}/${name}.dis"
    DEPENDS ${_src} VERBATIM)
  list(APPEND _fixture_files ${_fx}/${name}.bin ${_fx}/${name}.dis)
endforeach()
add_custom_target(translate_fixtures DEPENDS ${_fixture_files})
add_dependencies(${CV_TEST} translate_fixtures)
target_compile_definitions(${CV_TEST} PRIVATE CV_TRANSLATE_FIXTURES="${_fx}" CV_MIPSEL_OBJDUMP="${CV_MIPSEL_OBJDUMP}")

# A small guest program with a jump table, linked at 0x80010000.
add_custom_command(
  OUTPUT ${_fx}/jumptable.elf ${_fx}/jumptable.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_fx}
  COMMAND ${CV_MIPSEL_GCC} -march=r3000 -mabi=32 -EL -mno-abicalls -fno-pic -G0 -msoft-float -ffreestanding
          -nostdlib -static -no-pie -mno-check-zero-division -O2 -fjump-tables -Wl,--build-id=none
          -Wl,-Ttext=0x80010000 -Wl,-e,_start -o ${_fx}/jumptable.elf ${CMAKE_CURRENT_LIST_DIR}/jumptable.c
  COMMAND ${CV_MIPSEL_OBJCOPY} -O binary -j .text -j .rodata ${_fx}/jumptable.elf ${_fx}/jumptable.bin
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/jumptable.c VERBATIM)
add_custom_target(translate_guest_fixtures DEPENDS ${_fx}/jumptable.elf ${_fx}/jumptable.bin)
add_dependencies(${CV_TEST} translate_guest_fixtures)
if(TARGET openbios)
  add_dependencies(${CV_TEST} openbios)
endif()

# The generated BIOS unit, linked into this test program: the boot tests run it on the real runtime.
if(TARGET cv_bios_unit)
  target_link_libraries(${CV_TEST} PRIVATE cv_bios_unit)
  target_compile_definitions(${CV_TEST} PRIVATE CV_OPENBIOS_IMAGE="${CV_BIOS_IMAGE}")
  # The same image as a BIOS module, from the translator's module form compiled by cc and tcc.
  find_program(CV_TRANSLATE_CC cc)
  find_program(CV_TRANSLATE_TCC tcc)
  if(CV_TRANSLATE_CC AND CV_BIOS_PROFILE AND CV_BIOS_ELF_PATH)
    target_compile_definitions(${CV_TEST} PRIVATE CV_OPENBIOS_PROFILE="${CV_BIOS_PROFILE}"
                               CV_OPENBIOS_ELF="${CV_BIOS_ELF_PATH}" CV_CC="${CV_TRANSLATE_CC}")
    if(CV_TRANSLATE_TCC)
      target_compile_definitions(${CV_TEST} PRIVATE CV_TCC="${CV_TRANSLATE_TCC}")
    endif()
  endif()
endif()

# The same program as a PS-X EXE, for the translator's game-unit path.
add_custom_command(
  OUTPUT ${_fx}/jumptable.exe
  COMMAND ${CV_HOST_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/pack_exe.py ${_fx}/jumptable.bin ${_fx}/jumptable.exe
          80010000 ${CV_MIPSEL_NM} ${_fx}/jumptable.elf _start
  DEPENDS ${_fx}/jumptable.elf ${_fx}/jumptable.bin ${CMAKE_CURRENT_LIST_DIR}/pack_exe.py VERBATIM)
add_custom_target(translate_exe_fixture DEPENDS ${_fx}/jumptable.exe)
add_dependencies(${CV_TEST} translate_exe_fixture corvaline_translate)
target_compile_definitions(${CV_TEST} PRIVATE CV_TRANSLATOR="$<TARGET_FILE:corvaline_translate>")

# The boot test's guest program: event, thread and string calls through the trampolines, results in RAM.
set(_boot ${_fx}/boot)
add_custom_command(
  OUTPUT ${_boot}/boot_events.exe
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_boot}
  COMMAND ${CV_MIPSEL_GCC} -march=r3000 -mabi=32 -EL -mno-abicalls -fno-pic -G0 -msoft-float -ffreestanding
          -nostdlib -static -no-pie -mno-check-zero-division -O2 -Wl,--build-id=none -Wl,-Ttext=0x80010000
          -Wl,-e,_start -o ${_boot}/boot_events.elf ${CMAKE_CURRENT_LIST_DIR}/boot_events.c
  COMMAND ${CV_MIPSEL_OBJCOPY} -O binary -j .text -j .rodata -j .data ${_boot}/boot_events.elf ${_boot}/boot_events.bin
  COMMAND ${CV_HOST_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/pack_exe.py ${_boot}/boot_events.bin ${_boot}/boot_events.exe
          80010000 ${CV_MIPSEL_NM} ${_boot}/boot_events.elf _start
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/boot_events.c ${CMAKE_CURRENT_LIST_DIR}/pack_exe.py VERBATIM)
add_custom_target(translate_boot_exe DEPENDS ${_boot}/boot_events.exe)
add_dependencies(${CV_TEST} translate_boot_exe)
# This program's game unit: the one game unit of this test program (the lookup tests ask it).
set(_boot_unit ${_boot}/unit/boot_functions_00.cpp ${_boot}/unit/boot_tables.cpp)
file(WRITE ${_boot}/seeds.txt "# the entry comes from the header\n")
add_custom_command(
  OUTPUT ${_boot_unit}
  COMMAND corvaline_translate --exe ${_boot}/boot_events.exe --seeds ${_boot}/seeds.txt --elf ${_boot}/boot_events.elf
          --out ${_boot}/unit --stem boot --reachable
  DEPENDS corvaline_translate ${_boot}/boot_events.exe VERBATIM)
target_sources(${CV_TEST} PRIVATE ${_boot_unit})
set(CV_TEST_HAS_GAME_UNIT ON)
target_include_directories(${CV_TEST} PRIVATE ${_boot}/unit)
target_compile_definitions(${CV_TEST} PRIVATE CV_BOOT_EXE="${_boot}/boot_events.exe")

# Differential runs: each guest test program translated into a game unit of its own, linked into its own
# driver (the unit's lookup names are fixed, so one unit per program). The test runs each driver twice,
# translated and with "PSX_FORCE_INTERP", and compares. A second unit of the ALU program is built with the
# translator's test-only miscompile switch, for the lockstep check.
set(_diff ${CMAKE_BINARY_DIR}/fixtures/translate/diff)
set(_diff_programs alu shifts muldiv loadstore branches gte longfn loaddelay tailstore counter_poll device_poll cop_exceptions cop0_user
                    ram_poll fall_loop fall_irq held_irq known_span device_wait)
# A program whose test routine is one long function, written at build time.
set(_long_src ${CMAKE_BINARY_DIR}/guest_programs/longfn.S)
add_custom_command(
  OUTPUT ${_long_src}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/guest_programs
  COMMAND ${CV_HOST_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/make_long_function.py ${_long_src} 1200
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make_long_function.py VERBATIM)
corvaline_guest_exe(guest_longfn SOURCES ${_long_src} LINK_ADDRESS 0x80010000
                    INCLUDE_DIRECTORIES ${CMAKE_SOURCE_DIR}/tests/guest/programs ENTRY run_tests
                    OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/guest_programs)
file(MAKE_DIRECTORY ${_diff})
file(WRITE ${_diff}/seeds.txt "# the entry comes from the header, the functions from the ELF's symbols\n")
# The drivers' main, compiled once for all of them.
add_library(guest_diff_main OBJECT ${CMAKE_CURRENT_LIST_DIR}/diff/guest_diff_main.cpp)
target_include_directories(guest_diff_main PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(guest_diff_main PRIVATE cv_runtime GTest::gtest)
foreach(prog IN LISTS _diff_programs)
  set(_exe ${CMAKE_BINARY_DIR}/guest_programs/guest_${prog}.exe)
  set(_elf ${CMAKE_BINARY_DIR}/guest_programs/guest_${prog}.elf)
  set(_unit ${_diff}/${prog}/${prog}_functions_00.cpp ${_diff}/${prog}/${prog}_tables.cpp)
  add_custom_command(
    OUTPUT ${_unit}
    COMMAND corvaline_translate --exe ${_exe} --seeds ${_diff}/seeds.txt --elf ${_elf} --out ${_diff}/${prog}
            --stem ${prog} --reachable
    DEPENDS corvaline_translate guest_${prog} ${_exe} VERBATIM)
  add_executable(guest_diff_${prog} ${_unit})
  target_include_directories(guest_diff_${prog} PRIVATE ${_diff}/${prog} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(guest_diff_${prog} PRIVATE guest_diff_main cv_runtime GTest::gtest)
  add_dependencies(${CV_TEST} guest_diff_${prog})
endforeach()
# The miscompiled unit: the ALU program's last SUBU (the delay slot of its return) one too high.
set(_mis ${_diff}/alu_miscompile)
set(_mis_unit ${_mis}/alu_functions_00.cpp ${_mis}/alu_tables.cpp)
add_custom_command(
  OUTPUT ${_mis_unit}
  COMMAND sh -c "$<TARGET_FILE:corvaline_translate> --exe $0 --seeds $1 --elf $2 --out $3 --stem alu --reachable --miscompile $(${CV_MIPSEL_OBJDUMP} -d -M no-aliases $2 | awk '/\tjr\tra/ {getline; sub(\":\", \"\", $1); print $1; exit}')"
          ${CMAKE_BINARY_DIR}/guest_programs/guest_alu.exe ${_diff}/seeds.txt ${CMAKE_BINARY_DIR}/guest_programs/guest_alu.elf
          ${_mis}
  DEPENDS corvaline_translate guest_alu VERBATIM)
add_executable(guest_diff_alu_miscompile ${_mis_unit})
target_include_directories(guest_diff_alu_miscompile PRIVATE ${_mis} ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(guest_diff_alu_miscompile PRIVATE guest_diff_main cv_runtime GTest::gtest)
add_dependencies(${CV_TEST} guest_diff_alu_miscompile)
target_compile_definitions(${CV_TEST} PRIVATE CV_PYTHON="${CV_HOST_PYTHON}" CV_DIFF_DIR="${CMAKE_BINARY_DIR}"
                                              CV_DIFF_PROGRAMS="${CMAKE_BINARY_DIR}/guest_programs")

# Hook sites from the game configuration: a program with draw-distance clamp and mod instruction sites, its
# game.toml written from its symbols, its unit translated with --game and linked into its own driver.
set(_sites ${CMAKE_BINARY_DIR}/fixtures/translate/sites)
file(MAKE_DIRECTORY ${_sites})
file(WRITE ${_sites}/seeds.txt "# the entry comes from the header\n")
corvaline_guest_exe(site_hooks SOURCES ${CMAKE_CURRENT_LIST_DIR}/sites/site_hooks.S LINK_ADDRESS 0x80010000
                    ENTRY run_tests OUTPUT_DIRECTORY ${_sites})
add_custom_command(
  OUTPUT ${_sites}/game.toml
  COMMAND ${CV_HOST_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/sites/make_game_toml.py ${CV_MIPSEL_NM} ${_sites}/site_hooks.elf
          ${_sites}/site_hooks.exe ${_sites}/seeds.txt ${_sites}/game.toml
  DEPENDS site_hooks ${CMAKE_CURRENT_LIST_DIR}/sites/make_game_toml.py VERBATIM)
set(_sites_unit ${_sites}/unit/sites_functions_00.cpp ${_sites}/unit/sites_tables.cpp)
add_custom_command(
  OUTPUT ${_sites_unit}
  COMMAND corvaline_translate --game ${_sites}/game.toml --out ${_sites}/unit
  DEPENDS corvaline_translate ${_sites}/game.toml VERBATIM)
add_executable(guest_sites_driver ${CMAKE_CURRENT_LIST_DIR}/sites/site_hooks_main.cpp ${_sites_unit})
target_include_directories(guest_sites_driver PRIVATE ${_sites}/unit ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(guest_sites_driver PRIVATE cv_runtime GTest::gtest)
add_dependencies(${CV_TEST} guest_sites_driver)
target_compile_definitions(${CV_TEST} PRIVATE CV_SITES_DIR="${_sites}"
                                              CV_SITES_DRIVER="$<TARGET_FILE:guest_sites_driver>")
# Exception-handler paths for the handler-exit rule.
corvaline_guest_exe(handler_paths SOURCES ${CMAKE_CURRENT_LIST_DIR}/sites/handler_paths.S LINK_ADDRESS 0x80010000
                    ENTRY handler OUTPUT_DIRECTORY ${_sites})
add_dependencies(${CV_TEST} handler_paths)
