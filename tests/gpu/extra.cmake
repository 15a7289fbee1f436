# Besides the GPU, the suite writes its golden pictures through the base layer's PNG writer.
set(CV_TEST_LIBS cv_gpu cv_base)
