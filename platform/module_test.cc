/*
 * Tests the module name and host folder with and without the override, then the computer name and
 * environment variable calls. Expected names are worked out from the running system with readlink
 * and gethostname instead of being fixed in the tests.
 */
#include "platform/module.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "tests/support/temp_folder.h"

namespace {

// Returns the whole path; callers cut out the part they need. One byte is held back for the
// terminator, which readlink does not write.
std::string ExecutableName() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  EXPECT_GT(n, 0);
  path[n] = 0;
  return path;
}

TEST(ModuleTest, ProgramNameIsInDriveLetterForm) {
  const char* saved = getenv("KESTRUN_HOST_FOLDER");
  // Copied before unsetenv, after which the pointer from getenv may no longer be valid. An empty
  // value need not be restored, as it counts as no override.
  std::string previous = saved != nullptr ? saved : "";
  unsetenv("KESTRUN_HOST_FOLDER");
  std::string exe = ExecutableName();
  char16_t buffer[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  EXPECT_EQ(std::u16string(buffer, n), LinuxPathToWindows(exe));
  EXPECT_EQ(HostFolderLinux(), exe.substr(0, exe.rfind('/')));
  if (!previous.empty()) setenv("KESTRUN_HOST_FOLDER", previous.c_str(), 1);

  // The buffer's address serves here as a module that is not null.
  EXPECT_EQ(GetModuleFileNameW(buffer, buffer, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(ModuleTest, HostFolderOverrideAndMappedDrives) {
  kestrun_test::TempFolder dir;
  dir.MakeFolder("host");
  dir.WriteFile("host/IOrvane.ini", "[DRIVES]\nH=" + dir.Linux("host") + "\n");
  // The trailing slash must be gone from the folder reported below.
  kestrun_test::ScopedHostFolder host(dir.Linux("host") + "/");
  EXPECT_EQ(HostFolderLinux(), dir.Linux("host"));
  std::string exe = ExecutableName();
  std::u16string expected = u"H:\\" + Utf8ToUtf16(exe.substr(exe.rfind('/') + 1));
  char16_t buffer[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  EXPECT_EQ(std::u16string(buffer, n), expected);

  // Too small: cut, terminated, the size returned.
  SetLastError(0);
  // Five units hold "H:\", the first character of the executable's name and the terminator.
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 5), 5u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(buffer), expected.substr(0, 4));
}

TEST(EnvironmentTest, ComputerNameIsTheShortHostName) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  std::string short_name = std::string(host).substr(0, std::string(host).find('.'));
  char16_t buffer[MAX_PATH];
  DWORD size = MAX_PATH - 1;
  ASSERT_TRUE(GetComputerNameW(buffer, &size));
  EXPECT_EQ(std::u16string(buffer), Utf8ToUtf16(short_name));
  EXPECT_EQ(size, short_name.size());

  // On success the size excludes the terminator; on failure it comes back as the room needed,
  // terminator included.
  DWORD small = static_cast<DWORD>(short_name.size());  // no room for the terminator
  EXPECT_FALSE(GetComputerNameW(buffer, &small));
  EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(small, short_name.size() + 1);
}

TEST(EnvironmentTest, EnvironmentVariables) {
  // Five UTF-8 bytes but four UTF-16 units, so a successful read returns 4 and a buffer of 4 is
  // one short.
  setenv("KESTRUN_TEST_VARIABLE", "caf\xc3\xa9", 1);
  char16_t buffer[16];
  EXPECT_EQ(GetEnvironmentVariableW(u"KESTRUN_TEST_VARIABLE", buffer, 16), 4u);
  EXPECT_EQ(std::u16string(buffer), u"caf\u00e9");
  EXPECT_EQ(GetEnvironmentVariableW(u"KESTRUN_TEST_VARIABLE", buffer, 4), 5u);  // room needed
  unsetenv("KESTRUN_TEST_VARIABLE");
  EXPECT_EQ(GetEnvironmentVariableW(u"KESTRUN_TEST_VARIABLE", buffer, 16), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
}

}  // namespace
