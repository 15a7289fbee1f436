# Guest programs: MIPS code built for the console with the cross toolchain and packed into PS-X EXE files at
# build time. Test suites and the firmware use these for fixtures that run on the emulated machine.
#
# corvaline_guest_exe(<name>
#     SOURCES <file>...                C (.c) and assembly (.S preprocessed, .s plain) sources; relative paths
#                                      are taken against the calling folder (CMAKE_CURRENT_SOURCE_DIR)
#     [LINK_ADDRESS <addr>]            address of the first byte of the program, KSEG0 form;
#                                      default 0x80010000. Sections are laid out .text (with .text.start
#                                      first, so an entry placed there sits at LINK_ADDRESS), .rodata, .data,
#                                      .bss; the PS-X EXE load address is the lowest linked byte.
#     [ENTRY <symbol>]                 entry symbol, default _start; the header's initial pc is its address
#     [STACK <addr>]                   initial stack base word of the header, default 0x801FFFF0
#     [GUARD <size>]                   writes the "CRVLGRD1" guard tag with this guard size
#     [INCLUDE_DIRECTORIES <dir>...]   extra -I folders
#     [COMPILE_OPTIONS <option>...]    extra compiler options (after the defaults, so they can override -O2)
#     [OUTPUT_DIRECTORY <dir>])        where the files go; default CMAKE_CURRENT_BINARY_DIR
#
# Produces <dir>/<name>.elf (with symbols, for tools that want them) and <dir>/<name>.exe, and a custom
# target <name> in ALL that builds both. The .exe path is stored in the target property PSX_EXE_FILE and in
# the variable <name>_EXE of the caller's scope; add_dependencies(<your test> <name>) orders a test program
# after its fixtures.
#
# Code is built freestanding for the R3000: no libc, no start files, soft float, no small-data section;
# libgcc is linked for the compiler's own helpers. Provide your own entry (set sp, call main, loop).

set(CORVALINE_GUEST_CFLAGS -march=r3000 -mabi=32 -EL -mno-abicalls -fno-pic -G0 -msoft-float -ffreestanding
    -nostdlib -fno-builtin -fno-stack-protector -O2 -Wall -Wextra)

function(corvaline_guest_exe name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "LINK_ADDRESS;ENTRY;STACK;GUARD;OUTPUT_DIRECTORY"
                        "SOURCES;INCLUDE_DIRECTORIES;COMPILE_OPTIONS")
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "corvaline_guest_exe(${name}): SOURCES is required")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "corvaline_guest_exe(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  find_program(CORVALINE_MIPS_CC mipsel-linux-gnu-gcc)
  if(NOT CORVALINE_MIPS_CC)
    message(FATAL_ERROR "corvaline_guest_exe(${name}): mipsel-linux-gnu-gcc not found. Run: bash scripts/setup.sh")
  endif()
  if(NOT ARG_LINK_ADDRESS)
    set(ARG_LINK_ADDRESS 0x80010000)
  endif()
  if(NOT ARG_ENTRY)
    set(ARG_ENTRY _start)
  endif()
  if(NOT ARG_STACK)
    set(ARG_STACK 0x801FFFF0)
  endif()
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}.guest)
  file(MAKE_DIRECTORY ${work} ${ARG_OUTPUT_DIRECTORY})

  set(script ${work}/link.ld)
  file(WRITE ${script}.in
    "ENTRY(${ARG_ENTRY})\n"
    "SECTIONS {\n"
    "  . = ${ARG_LINK_ADDRESS};\n"
    "  .text : { *(.text.start) *(.text .text.*) }\n"
    "  .rodata : { *(.rodata .rodata.*) }\n"
    "  .data : { *(.data .data.*) *(.sdata .sdata.*) }\n"
    "  .bss : { *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON) }\n"
    "  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.note .note.*) *(.comment) *(.pdr) *(.gnu.attributes) }\n"
    "}\n")
  configure_file(${script}.in ${script} COPYONLY)

  set(includes "")
  foreach(dir IN LISTS ARG_INCLUDE_DIRECTORIES)
    get_filename_component(dir ${dir} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND includes -I${dir})
  endforeach()

  set(objects "")
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(base ${src} NAME)
    set(obj ${work}/${base}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CORVALINE_MIPS_CC} ${CORVALINE_GUEST_CFLAGS} ${includes} ${ARG_COMPILE_OPTIONS}
              -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs}
      DEPFILE ${obj}.d
      COMMENT "Cross-compiling guest ${base}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()

  set(elf ${ARG_OUTPUT_DIRECTORY}/${name}.elf)
  set(exe ${ARG_OUTPUT_DIRECTORY}/${name}.exe)
  add_custom_command(OUTPUT ${elf}
    COMMAND ${CORVALINE_MIPS_CC} ${CORVALINE_GUEST_CFLAGS} -static -Wl,-T,${script} -Wl,--build-id=none
            -o ${elf} ${objects} -lgcc
    DEPENDS ${objects} ${script}
    COMMENT "Linking guest ${name}.elf at ${ARG_LINK_ADDRESS}"
    VERBATIM)
  set(pack_args --stack ${ARG_STACK})
  if(DEFINED ARG_GUARD AND NOT ARG_GUARD STREQUAL "")
    list(APPEND pack_args --guard ${ARG_GUARD})
  endif()
  add_custom_command(OUTPUT ${exe}
    COMMAND $<TARGET_FILE:psxexe_pack> ${pack_args} ${elf} ${exe}
    DEPENDS ${elf} psxexe_pack
    COMMENT "Packing guest ${name}.exe"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${exe})
  set_target_properties(${name} PROPERTIES PSX_EXE_FILE ${exe})
  set(${name}_EXE ${exe} PARENT_SCOPE)
endfunction()
