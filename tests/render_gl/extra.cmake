# The renderer's tests run on Mesa's llvmpipe through EGL without a display. The scene comparison records the
# default title's frames from an in-process software run (the demo suite's runner).
find_package(OpenGL REQUIRED COMPONENTS EGL)
target_link_libraries(${CV_TEST} PRIVATE OpenGL::EGL)
target_sources(${CV_TEST} PRIVATE ${CMAKE_SOURCE_DIR}/tests/demo/demo_run.cpp)
include(${CMAKE_SOURCE_DIR}/tests/demo/demo_link.cmake)
corvaline_link_demo(${CV_TEST})
set(CV_TEST_LIBS cv_runtime)
set(CV_TEST_COST 500)
target_compile_definitions(${CV_TEST} PRIVATE CV_PRESENT_JUDGE="${CMAKE_SOURCE_DIR}/tests/render_gl/present_judge.py"
                           CV_SEAM_JUDGE="${CMAKE_SOURCE_DIR}/tests/render_gl/seam_judge.py"
                           CV_DYNRES_JUDGE="${CMAKE_SOURCE_DIR}/tests/render_gl/dynres_judge.py"
                           CV_DITHER_JUDGE="${CMAKE_SOURCE_DIR}/tests/render_gl/dither_judge.py"
                           CV_DEPTH_MAP_JUDGE="${CMAKE_SOURCE_DIR}/tests/render_gl/depth_map_judge.py")
