# Besides the GPU, the suite writes its golden pictures through the base layer's PNG writer.
set(CV_TEST_LIBS cv_gpu cv_base)
# The strict-mode rows read the run report that the diagnostics write behind the core's fatal halt.
list(APPEND CV_TEST_LIBS cv_diag)
