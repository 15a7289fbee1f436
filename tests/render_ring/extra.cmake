# The ring, the hand-off and the present thread's slot scheduler without OpenGL: fake callbacks stand in for the
# context, so the ThreadSanitizer leg runs these threads without Mesa's. Python's json judges the statistics, and the
# debug port's command entry reads them as a request does.
set(CV_TEST_LIBS cv_render_gl cv_diag)
find_program(CV_RING_PY python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(CV_RING_PY python3)
target_compile_definitions(${CV_TEST} PRIVATE CV_PYTHON="${CV_RING_PY}")
