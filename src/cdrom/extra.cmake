# Disc images: zlib, liblzma, libzstd and libFLAC decode CHD hunks.
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(CV_CDROM_CODECS REQUIRED IMPORTED_TARGET liblzma libzstd flac)
target_link_libraries(${CV_LIB} PUBLIC ZLIB::ZLIB PkgConfig::CV_CDROM_CODECS)
