# The build identity: one SHA-256 over the sources the program is built from and its build type, made at
# build time into a small generated source, so "--trevand-runtime-info" names exactly what was built.
file(GLOB_RECURSE _cv_identity_inputs CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.c ${CMAKE_SOURCE_DIR}/src/*.h
     ${CMAKE_SOURCE_DIR}/firmware/*.c ${CMAKE_SOURCE_DIR}/firmware/*.S ${CMAKE_SOURCE_DIR}/firmware/*.h
     ${CMAKE_SOURCE_DIR}/tools/*.cpp ${CMAKE_SOURCE_DIR}/tools/*.h)
set(_cv_identity_out ${CMAKE_BINARY_DIR}/generated/build_identity.cpp)
add_custom_command(
  OUTPUT ${_cv_identity_out}
  COMMAND ${CMAKE_COMMAND} -DOUT=${_cv_identity_out} -DROOT=${CMAKE_SOURCE_DIR} -DFLAVOUR=${CMAKE_BUILD_TYPE}
          -P ${CMAKE_CURRENT_LIST_DIR}/build_identity.cmake
  DEPENDS ${_cv_identity_inputs} ${CMAKE_CURRENT_LIST_DIR}/build_identity.cmake
  COMMENT "Build identity"
  VERBATIM)
target_sources(${CV_LIB} PRIVATE ${_cv_identity_out})
