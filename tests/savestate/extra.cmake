# Save states read and write every device: the suite links the whole runtime.
set(CV_TEST_LIBS cv_runtime)
find_package(ZLIB REQUIRED)
target_link_libraries(${CV_TEST} PRIVATE ZLIB::ZLIB)
