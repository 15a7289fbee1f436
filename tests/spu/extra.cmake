# Besides the SPU, the suite exercises the host frame's audio hand-over (app).
set(CV_TEST_LIBS cv_spu cv_app)
target_compile_definitions(${CV_TEST} PRIVATE CV_PYTHON="/usr/bin/python3" CV_SPU_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}")
