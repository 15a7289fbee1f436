# The MDEC is part of the CD-ROM subsystem: the suite exercises that library (with the libraries it names).
set(CV_TEST_LIBS cv_cdrom)
