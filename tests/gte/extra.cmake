# The projections and precision switches reach the widescreen engine and the GPU's tracking, as in the program.
corvaline_test_gpu_faces()
