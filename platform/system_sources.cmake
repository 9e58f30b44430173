# Identity, sessions, processes, volumes, network drives, backup streams and
# the raw encrypted-file calls of the platform layer.
list(APPEND PLATFORM_SOURCES
  identity.cc
  logon.cc
  processes.cc
  sessions.cc)
list(APPEND PLATFORM_TEST_SOURCES
  identity_test.cc)
list(APPEND PLATFORM_DEPS pam)
