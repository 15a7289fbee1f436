# The suite exercises the library below (with the libraries it names).
set(CV_TEST_LIBS cv_cdrom)
# The disc builder's tests run the tools the build makes and the outside programs that check their output
# (ffmpeg, chdman, isoinfo, sha256sum).
target_link_libraries(${CV_TEST} PRIVATE cv_discbuild)
add_dependencies(${CV_TEST} discbuild xa_encode spu_encode)
target_compile_definitions(${CV_TEST} PRIVATE CV_DISCBUILD_EXE="$<TARGET_FILE:discbuild>"
                           CV_XA_ENCODE_EXE="$<TARGET_FILE:xa_encode>")

# A disc made through corvaline_disc at build time: the sample guest program booted by SYSTEM.CNF.
set(_db_fixture ${CMAKE_BINARY_DIR}/discbuild_fixture)
file(MAKE_DIRECTORY ${_db_fixture})
file(WRITE ${_db_fixture}/SYSTEM.CNF "BOOT = cdrom:\\CRVL_999.01;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n")
get_target_property(_db_sample_exe psxexe_sample PSX_EXE_FILE)
file(WRITE ${_db_fixture}/sample.layout
  "volume CORVSAMPLE\nfile SYSTEM.CNF SYSTEM.CNF\nfile CRVL_999.01 ${_db_sample_exe}\n")
corvaline_disc(discbuild_sample_disc LAYOUT ${_db_fixture}/sample.layout STEM sample OUTPUT_DIRECTORY ${_db_fixture}
               DEPENDS psxexe_sample CHD)
add_dependencies(${CV_TEST} discbuild_sample_disc)
target_compile_definitions(${CV_TEST} PRIVATE CV_DISCBUILD_FIXTURE="${_db_fixture}" CV_SAMPLE_EXE="${_db_sample_exe}")
target_link_libraries(${CV_TEST} PRIVATE cv_texconv cv_mdecenc)

# The default title's disc, when the build makes it.
function(_discbuild_order_after_demo)
  if(TARGET demo_disc AND TARGET test_discbuild)
    add_dependencies(test_discbuild demo_disc)
    target_compile_definitions(test_discbuild PRIVATE CV_DEMO_CUE="${CV_DEMO_CUE}" CV_DEMO_CHD="${CV_DEMO_CHD}"
                               CV_DEMO_EXE="${CV_DEMO_EXE}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _discbuild_order_after_demo)
