# The default title end to end: its translated game unit and our BIOS's, linked into the test program so that
# start-up runs in-process exactly as the executable does; the disc (BIN/CUE and CHD), the program and the BIOS
# image are made by the build first. Python with Pillow writes and reads the checkpoint pictures.
include(${CMAKE_SOURCE_DIR}/tests/demo/demo_link.cmake)
corvaline_link_demo(${CV_TEST})

# Each test runs the title end to end once or twice: the longest tests of the suite start first.
set(CV_TEST_COST 1000)
