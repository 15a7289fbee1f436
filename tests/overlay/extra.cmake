# Test libraries are compiled at test time by the system's C compiler from small C files over
# guest/overlay_abi.h; CRCs are checked against zlib's.
find_program(CV_OVERLAY_CC cc)
find_package(ZLIB REQUIRED)
list(APPEND CV_TEST_LIBS ZLIB::ZLIB)
# The resident-pack tests read disc files through the mod runtime, as the host table hands them to libraries.
list(APPEND CV_TEST_LIBS cv_mods)
if(CV_OVERLAY_CC)
  target_compile_definitions(${CV_TEST} PRIVATE CV_CC="${CV_OVERLAY_CC}")
endif()
find_program(CV_OVERLAY_TCC tcc)
if(CV_OVERLAY_TCC)
  target_compile_definitions(${CV_TEST} PRIVATE CV_TCC="${CV_OVERLAY_TCC}")
endif()
# The JSON fragments are read back by Python's own parser.
find_program(CV_OVERLAY_PY python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(CV_OVERLAY_PY)
  target_compile_definitions(${CV_TEST} PRIVATE CV_PYTHON="${CV_OVERLAY_PY}")
endif()
# The translator's overlay form: its C compiled by cc and tcc, run under the shadow diff.
if(TARGET corvaline_translate)
  add_dependencies(${CV_TEST} corvaline_translate)
  target_compile_definitions(${CV_TEST} PRIVATE CV_TRANSLATOR="$<TARGET_FILE:corvaline_translate>")
endif()
# The code check's words are assembled at test time by the cross assembler, not written here by hand.
find_program(CV_OVERLAY_MIPS_AS mipsel-linux-gnu-as)
find_program(CV_OVERLAY_MIPS_OBJCOPY mipsel-linux-gnu-objcopy)
if(CV_OVERLAY_MIPS_AS AND CV_OVERLAY_MIPS_OBJCOPY)
  target_compile_definitions(${CV_TEST} PRIVATE CV_MIPS_AS="${CV_OVERLAY_MIPS_AS}"
                                                CV_MIPS_OBJCOPY="${CV_OVERLAY_MIPS_OBJCOPY}")
endif()
# Resident packs are built over genisoimage discs wrapped into raw sectors by the cdrom tests' wrapper.
if(TARGET cdrom_wrap_sectors)
  add_dependencies(${CV_TEST} cdrom_wrap_sectors)
  target_compile_definitions(${CV_TEST} PRIVATE CV_WRAP_SECTORS="$<TARGET_FILE:cdrom_wrap_sectors>")
endif()
# The BIOS module tests key their known image to our open BIOS with one padding byte changed, its profile beside.
if(CV_BIOS_IMAGE AND TARGET openbios)
  add_dependencies(${CV_TEST} openbios)
  target_compile_definitions(${CV_TEST} PRIVATE CV_OPENBIOS_IMAGE="${CV_BIOS_IMAGE}" CV_OPENBIOS_PROFILE="${CV_BIOS_PROFILE}")
endif()
