# Besides the configuration, the suite reads the TOML files of the GTE (field of view) and of the mod packages,
# which go through the configuration's one TOML reader.
set(CV_TEST_LIBS cv_config cv_gte cv_mods)
