# Besides the GPU, the suite writes its golden pictures through the presentation's PNG writer (app).
set(CV_TEST_LIBS cv_gpu cv_app)
