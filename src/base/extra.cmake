# The PNG writer takes its Adler-32 and CRC-32 from zlib.
find_package(ZLIB REQUIRED)
target_link_libraries(${CV_LIB} PUBLIC ZLIB::ZLIB)
