# The renderer's tests run on Mesa's llvmpipe through EGL without a display.
find_package(OpenGL REQUIRED COMPONENTS EGL)
target_link_libraries(${CV_TEST} PRIVATE OpenGL::EGL)
set(CV_TEST_LIBS cv_runtime)
