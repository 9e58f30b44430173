# Data protection (the sealing of job passwords) and the well-known folders,
# appended to the platform module's lists by platform/CMakeLists.txt.
list(APPEND PLATFORM_SOURCES
  data_protection.cc
  shell_folders.cc)
list(APPEND PLATFORM_TEST_SOURCES
  data_protection_test.cc
  shell_folders_test.cc)
list(APPEND PLATFORM_DEPS PkgConfig::CRYPTOPP)
