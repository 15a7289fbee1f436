# Besides the GPU, the suite writes its golden pictures through the base layer's PNG writer.
set(CV_TEST_LIBS cv_gpu cv_base)
# The strict-mode rows read the run report that the diagnostics write behind the core's fatal halt.
list(APPEND CV_TEST_LIBS cv_diag)
# The precise-NCLIP and wide-frame rows run the GTE against the widescreen engine.
corvaline_test_gpu_faces()
