# The input files test starts from the executable's folder, which app's path helpers find.
set(CV_TEST_LIBS cv_input cv_app)
