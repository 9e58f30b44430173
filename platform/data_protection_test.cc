/*
 * Tests sealing and unsealing against real key files in temporary folders. The fixture points HOME
 * and XDG_CONFIG_HOME at its own folders, and changing XDG_CONFIG_HOME plays the part of changing
 * accounts, because the key path is worked out again on each call. The Seal and Unseal helpers
 * copy results into vectors and free the returned memory, so the tests compare plain byte values.
 * One test needs root, since it changes a thread's effective uid.
 */
#include "platform/data_protection.h"

#include <stdlib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/win_error.h"
#include "tests/support/temp_folder.h"

namespace {

using kestrun_test::TempFolder;

std::vector<BYTE> Bytes(const std::string& text) { return std::vector<BYTE>(text.begin(), text.end()); }

// Seals `plain`; empty on failure (the last error tells why).
std::vector<BYTE> Seal(const std::vector<BYTE>& plain) {
  // DATA_BLOB has only a mutable pointer, hence the cast; the input is only read. An empty vector
  // may give a null pointer here, which is valid with length 0.
  DATA_BLOB in{static_cast<DWORD>(plain.size()), const_cast<BYTE*>(plain.data())};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) return {};
  std::vector<BYTE> blob(out.pbData, out.pbData + out.cbData);
  LocalFree(out.pbData);
  return blob;
}

// Unseals `blob`: ERROR_SUCCESS and the plain data, or the error.
DWORD Unseal(const std::vector<BYTE>& blob, std::vector<BYTE>* plain) {
  DATA_BLOB in{static_cast<DWORD>(blob.size()), const_cast<BYTE*>(blob.data())};
  DATA_BLOB out{};
  // Clears any error left by an earlier call, so the code returned on failure belongs to this one.
  SetLastError(0);
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) return GetLastError();
  plain->assign(out.pbData, out.pbData + out.cbData);
  LocalFree(out.pbData);
  return ERROR_SUCCESS;
}

// A file that cannot be opened gives an empty vector.
std::vector<BYTE> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

class DataProtectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(home_.path().empty());
    ASSERT_FALSE(account_a_.path().empty());
    ASSERT_FALSE(account_b_.path().empty());
    const char* home = getenv("HOME");
    const char* xdg = getenv("XDG_CONFIG_HOME");
    // The values are copied because the setenv calls below may invalidate the pointers from
    // getenv. nullopt keeps "not set" apart from "set to nothing", so Restore can unset the
    // variable again.
    saved_home_ = home ? std::optional<std::string>(home) : std::nullopt;
    saved_xdg_ = xdg ? std::optional<std::string>(xdg) : std::nullopt;
    setenv("HOME", home_.path().c_str(), 1);
    UseAccount(account_a_);
  }
  void TearDown() override {
    Restore("HOME", saved_home_);
    Restore("XDG_CONFIG_HOME", saved_xdg_);
  }
  static void Restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  // The fixture does not make the "config" folder, so the first seal has to create it as well as
  // "kestrun" inside it.
  void UseAccount(const TempFolder& folder) { setenv("XDG_CONFIG_HOME", (folder.path() + "/config").c_str(), 1); }
  std::string KeyOf(const TempFolder& folder) { return folder.path() + "/config/kestrun/protect.key"; }

  TempFolder home_, account_a_, account_b_;
  std::optional<std::string> saved_home_, saved_xdg_;
};

TEST_F(DataProtectionTest, FirstProtectMakesPrivateKeyAndBlobsRoundTrip) {
  EXPECT_EQ(ProtectionKeyFilePath(), KeyOf(account_a_));
  // The whole UTF-16 text, embedded zero bytes included: a one-byte secret
  // would turn up in a random blob now and then.
  std::vector<BYTE> secret = Bytes(std::string("s\0e\0c\0r\0e\0t\0", 12));
  std::vector<BYTE> blob = Seal(secret);
  ASSERT_FALSE(blob.empty()) << GetLastError();

  struct stat st;
  ASSERT_EQ(stat(KeyOf(account_a_).c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(stat((account_a_.path() + "/config/kestrun").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::vector<BYTE> key = FileBytes(KeyOf(account_a_));

  // The plain text does not appear in the blob, and sealing again uses a new
  // nonce under the same key.
  EXPECT_EQ(std::search(blob.begin(), blob.end(), secret.begin(), secret.end()), blob.end());
  std::vector<BYTE> again = Seal(secret);
  EXPECT_NE(again, blob);
  // The key file is unchanged, so the second seal read the existing key and did not make another.
  EXPECT_EQ(FileBytes(KeyOf(account_a_)), key);

  std::vector<BYTE> plain;
  ASSERT_EQ(Unseal(blob, &plain), ERROR_SUCCESS);
  EXPECT_EQ(plain, secret);
  ASSERT_EQ(Unseal(again, &plain), ERROR_SUCCESS);
  EXPECT_EQ(plain, secret);

  // Sealing nothing still gives the 32 bytes of header, nonce and tag, which tells it apart from
  // the empty vector Seal returns on failure.
  std::vector<BYTE> empty_blob = Seal({});
  ASSERT_FALSE(empty_blob.empty());
  // Filled beforehand, so the check below proves that Unseal really emptied it.
  plain = Bytes("x");
  ASSERT_EQ(Unseal(empty_blob, &plain), ERROR_SUCCESS);
  EXPECT_TRUE(plain.empty());
}

TEST_F(DataProtectionTest, WithoutXdgTheHomeConfigFolderServes) {
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(ProtectionKeyFilePath(), home_.path() + "/.config/kestrun/protect.key");
  // The seal has to make ".config" too, not only the folder inside it.
  ASSERT_FALSE(Seal(Bytes("pw")).empty());
  EXPECT_TRUE(std::filesystem::exists(home_.path() + "/.config/kestrun/protect.key"));
}

TEST_F(DataProtectionTest, ImpersonatingThreadUsesItsUsersKey) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change a thread's identity";
  struct passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  const uid_t uid = nobody->pw_uid;
  // The expected path comes from the passwd entry: a thread whose effective and real uid differ
  // must ignore the fixture's variables.
  const std::string expected = std::string(nobody->pw_dir) + "/.config/kestrun/protect.key";
  std::string seen;
  bool switched = false;
  // Only this thread's effective uid changes, as impersonation does.
  std::thread worker([&] {
    // The raw system call changes the calling thread alone, whereas the C library's setresuid
    // applies to the whole process. -1 leaves the real and saved uids as they are, so the real uid
    // stays root and the two differ.
    if (syscall(SYS_setresuid, -1, uid, -1) != 0) return;
    switched = true;
    seen = ProtectionKeyFilePath();
    // Going back to root is allowed because the real and saved uids never changed.
    syscall(SYS_setresuid, -1, 0, -1);
  });
  // `seen` and `switched` are plain variables written by the worker, so they may be read only
  // after the join.
  worker.join();
  ASSERT_TRUE(switched);
  EXPECT_EQ(seen, expected);
  // The main thread kept its identity, so it still follows the environment.
  EXPECT_EQ(ProtectionKeyFilePath(), KeyOf(account_a_));
}

TEST_F(DataProtectionTest, BlobOfAnotherAccountDoesNotUnseal) {
  std::vector<BYTE> blob = Seal(Bytes("pw"));
  ASSERT_FALSE(blob.empty());

  // An account that never sealed anything has no key, and unsealing makes none.
  UseAccount(account_b_);
  std::vector<BYTE> plain;
  EXPECT_EQ(Unseal(blob, &plain), ERROR_INVALID_DATA);
  EXPECT_FALSE(std::filesystem::exists(KeyOf(account_b_)));

  // Once it has a key of its own, the blob still is not its to read.
  ASSERT_FALSE(Seal(Bytes("other")).empty());
  EXPECT_EQ(Unseal(blob, &plain), ERROR_INVALID_DATA);
  // Back under the first account the same blob opens, which shows that the key caused the refusals
  // and not a damaged blob.
  UseAccount(account_a_);
  EXPECT_EQ(Unseal(blob, &plain), ERROR_SUCCESS);
}

TEST_F(DataProtectionTest, DamagedBlobsFailWithInvalidData) {
  std::vector<BYTE> blob = Seal(Bytes("a longer secret"));
  // Header, nonce, 15 characters of text and tag make 47 bytes: 0-3, 4-15, 16-30 and 31-46. The
  // flips below, at 0, 6, 20 and 46, hit one part each.
  ASSERT_EQ(blob.size(), 4u + 12u + 15u + 16u);
  struct Case {
    const char* what;
    size_t flip_at;  // SIZE_MAX: no flip
    size_t keep;     // bytes kept
  };
  const Case cases[] = {
      {"header", 0, blob.size()},        {"nonce", 6, blob.size()},
      {"ciphertext", 20, blob.size()},   {"tag", blob.size() - 1, blob.size()},
      {"cut tag", SIZE_MAX, blob.size() - 1}, {"only a header", SIZE_MAX, 4},
      {"nothing", SIZE_MAX, 0},
  };
  // The failures come from different checks. A flipped header fails the comparison with kMagic,
  // and blobs of 4 and 0 bytes fail the length test. The 46-byte blob is long enough to pass both,
  // so it is refused by the tag check, as are the other flips.
  for (const Case& c : cases) {
    std::vector<BYTE> damaged(blob.begin(), blob.begin() + c.keep);
    if (c.flip_at != SIZE_MAX) damaged[c.flip_at] ^= 0x01;
    std::vector<BYTE> plain;
    EXPECT_EQ(Unseal(damaged, &plain), ERROR_INVALID_DATA) << c.what;
  }
}

TEST_F(DataProtectionTest, KeyFileOfWrongSizeIsRefused) {
  std::vector<BYTE> blob = Seal(Bytes("pw"));
  ASSERT_FALSE(blob.empty());
  std::filesystem::resize_file(KeyOf(account_a_), 16);
  std::vector<BYTE> plain;
  EXPECT_EQ(Unseal(blob, &plain), ERROR_INVALID_DATA);
  SetLastError(0);
  // Sealing must refuse as well: ReadKey reports ERROR_INVALID_DATA, which is not one of the two
  // "not found" errors that lead to MakeKey.
  EXPECT_TRUE(Seal(Bytes("pw")).empty());
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  // Still 16 bytes, so the failed seal did not replace the file.
  EXPECT_EQ(std::filesystem::file_size(KeyOf(account_a_)), 16u);
}

TEST_F(DataProtectionTest, NullArgumentsAreInvalidParameters) {
  DATA_BLOB out{};
  EXPECT_FALSE(CryptProtectData(nullptr, nullptr, nullptr, nullptr, nullptr, 0, &out));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The length must be nonzero here, since a null pointer with length 0 passes the argument check.
  DATA_BLOB in{4, nullptr};
  EXPECT_FALSE(CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
