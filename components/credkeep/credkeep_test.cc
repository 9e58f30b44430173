// Loads the built library the way the engine does and checks what its two
// exports hand out for the credential files a host may have.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/base64.h"
#include "platform/scramble.h"
#include "tests/support/temp_folder.h"

namespace {

// Must match the signature of both exports, since dlsym gives an untyped address and nothing
// checks the cast.
typedef int32_t (*Export)(char16_t*);

class CredKeepTest : public ::testing::Test {
 protected:
  // Gives each test its own host folder, named in the environment before any export is called.
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    setenv("KESTRUN_HOST_FOLDER", folder_.Linux().c_str(), 1);
    library_ = dlopen(CREDKEEP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    get_user_ = reinterpret_cast<Export>(dlsym(library_, "GetUserW"));
    get_password_ = reinterpret_cast<Export>(dlsym(library_, "GetPasswordW"));
    ASSERT_NE(get_user_, nullptr);
    ASSERT_NE(get_password_, nullptr);
  }
  void TearDown() override {
    // TearDown runs even when an assertion in SetUp failed, so the library may never have been
    // loaded.
    if (library_ != nullptr) dlclose(library_);
    unsetenv("KESTRUN_HOST_FOLDER");
  }

  void WriteFile(const std::string& name, const std::string& text, mode_t mode) {
    std::string path = folder_.Linux(name);
    // The temporary stream is closed at the end of this statement, so the text is written before
    // the mode changes.
    std::ofstream(path) << text;
    // Sets the exact mode, which creating the file would leave to the umask.
    chmod(path.c_str(), mode);
  }
  void WriteKey(const std::string& key) {
    WriteFile("IOrvane.ini", "[CREDKEEP]\nScrambleKey=" + key + "\n", 0644);
  }

  std::u16string User() {
    char16_t buffer[260];
    get_user_(buffer);
    return buffer;
  }
  // The password as the engine recovers it.
  std::u16string Password() {
    char16_t buffer[260];
    get_password_(buffer);
    std::vector<uint8_t> bytes;
    if (!DecodeBase64(buffer, &bytes)) return u"<undecodable>";
    std::u16string password(bytes.size() / 2, u'\0');
    if (!password.empty()) memcpy(password.data(), bytes.data(), password.size() * 2);
    // Scrambling again with the same key undoes the scrambling, so this gives the clear password.
    ScrambleWithKey(password.data(), password.size(), ReadScrambleKey());
    return password;
  }

  kestrun_test::TempFolder folder_;
  void* library_ = nullptr;
  Export get_user_ = nullptr;
  Export get_password_ = nullptr;
};

TEST_F(CredKeepTest, HandsOutTheUserAndTheScrambledPassword) {
  WriteKey("k3y-of-18-units-ok");
  // Covers blanks around '=', a two-byte UTF-8 character, and a blank and a further '=' inside the
  // password.
  WriteFile("CredKeep.dat", "user = ann\npassword=p\xC3\xA4ss word=\n", 0600);
  EXPECT_EQ(User(), u"ann");
  EXPECT_EQ(Password(), u"päss word=");
  char16_t raw[260];
  EXPECT_EQ(get_password_(raw), 1);
  EXPECT_EQ(std::u16string(raw).find(u"ss"), std::u16string::npos);  // not in the clear
}

TEST_F(CredKeepTest, RefusesFilesOthersCouldReadOrThatAreLinks) {
  WriteKey("k3y-of-18-units-ok");
  // Each mode has a bit for group or others: 040, 004 and 066.
  for (mode_t mode : {0640, 0604, 0666}) {
    WriteFile("CredKeep.dat", "user=ann\npassword=secret\n", mode);
    EXPECT_EQ(User(), u"") << std::oct << mode;
    EXPECT_EQ(Password(), u"") << std::oct << mode;
  }
  // This file would be accepted under the expected name, so only the link can be the reason for
  // the refusal.
  WriteFile("real.dat", "user=ann\npassword=secret\n", 0600);
  // symlink fails when the name already exists, so the file left by the loop goes first.
  unlink(folder_.Linux("CredKeep.dat").c_str());
  ASSERT_EQ(symlink(folder_.Linux("real.dat").c_str(), folder_.Linux("CredKeep.dat").c_str()), 0);
  EXPECT_EQ(User(), u"");
}

TEST_F(CredKeepTest, WithoutKeyOrFileNoPasswordIsHandedOut) {
  // No settings file is written here, so there is no scramble key; the user name does not need
  // one.
  WriteFile("CredKeep.dat", "user=ann\npassword=secret\n", 0600);
  EXPECT_EQ(User(), u"ann");
  // Left uninitialized, so the check of the first unit shows that the export itself terminates the
  // text.
  char16_t buffer[260];
  EXPECT_EQ(get_password_(buffer), 0);
  EXPECT_EQ(buffer[0], 0);
  unlink(folder_.Linux("CredKeep.dat").c_str());
  EXPECT_EQ(get_user_(buffer), 0);
  EXPECT_EQ(buffer[0], 0);
}

}  // namespace
