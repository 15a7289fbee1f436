# Save states read and write every device: the suite links the whole runtime.
set(CV_TEST_LIBS cv_runtime)
find_package(ZLIB REQUIRED)
target_link_libraries(${CV_TEST} PRIVATE ZLIB::ZLIB)
# The menu picture's outside judge runs under Debian's Python, which has numpy and Pillow.
find_program(CV_SAVESTATE_PY python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(CV_SAVESTATE_PY python3)
if(CV_SAVESTATE_PY)
  target_compile_definitions(${CV_TEST} PRIVATE CV_PYTHON="${CV_SAVESTATE_PY}")
endif()
