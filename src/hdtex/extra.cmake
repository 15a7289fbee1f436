# Keyed packs hash with libxxhash, decode PNG and JPEG with stb_image and WebP with libwebp's decoder.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CV_HDTEX_XXHASH REQUIRED IMPORTED_TARGET libxxhash)
pkg_check_modules(CV_HDTEX_STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(CV_HDTEX_WEBP REQUIRED IMPORTED_TARGET libwebp)
target_link_libraries(${CV_LIB} PUBLIC PkgConfig::CV_HDTEX_XXHASH PkgConfig::CV_HDTEX_STB PkgConfig::CV_HDTEX_WEBP)
