# Disc images made at build time by tools/discbuild from a layout file (format: tools/discbuild/disc_layout.h).
#
# corvaline_disc(<name>
#     LAYOUT <file>                    the layout; relative sources in it are taken against its folder
#     [STEM <stem>]                    file names of the image, default <name>
#     [OUTPUT_DIRECTORY <dir>]         default CMAKE_CURRENT_BINARY_DIR
#     [DEPENDS <file or target>...]    what the layout's sources come from (guest programs, asset tools' outputs)
#     [CHD])                           also <stem>.chd through chdman
#
# Writes <dir>/<stem>.cue with <stem>.bin and its CD-DA tracks, and a custom target <name> in ALL. The cue and
# CHD paths are stored in the variables <name>_CUE and <name>_CHD of the caller's scope.
function(corvaline_disc name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "CHD" "LAYOUT;STEM;OUTPUT_DIRECTORY" "DEPENDS")
  if(NOT ARG_LAYOUT)
    message(FATAL_ERROR "corvaline_disc(${name}): LAYOUT is required")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "corvaline_disc(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_STEM)
    set(ARG_STEM ${name})
  endif()
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  get_filename_component(layout ${ARG_LAYOUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set(cue ${ARG_OUTPUT_DIRECTORY}/${ARG_STEM}.cue)
  set(outputs ${cue} ${ARG_OUTPUT_DIRECTORY}/${ARG_STEM}.bin)
  set(chd_flag "")
  if(ARG_CHD)
    find_program(CORVALINE_CHDMAN chdman)
    if(NOT CORVALINE_CHDMAN)
      message(FATAL_ERROR "corvaline_disc(${name}): chdman not found. Run: bash scripts/setup.sh")
    endif()
    set(chd_flag --chd)
    list(APPEND outputs ${ARG_OUTPUT_DIRECTORY}/${ARG_STEM}.chd)
  endif()
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ARG_OUTPUT_DIRECTORY}
    COMMAND $<TARGET_FILE:discbuild> ${layout} ${ARG_OUTPUT_DIRECTORY} ${ARG_STEM} ${chd_flag}
    DEPENDS discbuild ${layout} ${ARG_DEPENDS}
    COMMENT "Building disc image ${ARG_STEM}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${outputs})
  set(${name}_CUE ${cue} PARENT_SCOPE)
  set(${name}_CHD ${ARG_OUTPUT_DIRECTORY}/${ARG_STEM}.chd PARENT_SCOPE)
endfunction()
