# Identity, sessions, processes, volumes, network drives, backup streams and
# the raw encrypted-file calls of the platform layer.
list(APPEND PLATFORM_SOURCES
  backup_format.cc
  backup_stream.cc
  desktop_session.cc
  encrypted_raw.cc
  identity.cc
  linux_metadata.cc
  login_records.cc
  logon.cc
  network_drives.cc
  processes.cc
  removable_drives.cc
  sessions.cc
  usb_devices.cc
  volumes.cc)
list(APPEND PLATFORM_TEST_SOURCES
  backup_stream_test.cc
  desktop_session_test.cc
  identity_test.cc)
list(APPEND PLATFORM_DEPS pam PkgConfig::SYSTEMD PkgConfig::UDEV)
