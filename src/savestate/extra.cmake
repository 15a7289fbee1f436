# State chunks are zlib streams (compress2 level 1, uncompress).
find_package(ZLIB REQUIRED)
target_link_libraries(${CV_LIB} PUBLIC ZLIB::ZLIB)
