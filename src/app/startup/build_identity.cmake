# cmake -DOUT=<file> -DROOT=<source tree> -DFLAVOUR=<build type> -P build_identity.cmake
file(GLOB_RECURSE inputs RELATIVE ${ROOT}
     ${ROOT}/src/*.cpp ${ROOT}/src/*.c ${ROOT}/src/*.h
     ${ROOT}/firmware/*.c ${ROOT}/firmware/*.S ${ROOT}/firmware/*.h
     ${ROOT}/tools/*.cpp ${ROOT}/tools/*.h)
list(SORT inputs)
set(listing "flavour ${FLAVOUR}\n")
foreach(rel IN LISTS inputs)
  file(SHA256 ${ROOT}/${rel} h)
  string(APPEND listing "${rel} ${h}\n")
endforeach()
string(SHA256 digest "${listing}")
set(text "// Generated at build time.\n#include \"app/startup/build_identity.h\"\n\nconst char* build_identity_digest() { return \"${digest}\"; }\n")
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
