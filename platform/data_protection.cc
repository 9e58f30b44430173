/*
 * Seals byte blobs with AES-GCM, and unseals them, under a 32-byte key kept in a file of the
 * calling thread's account. Both directions work out the key path from the thread's identity and
 * then read the file, so no key is cached and a change of identity or environment counts from the
 * next call. Only sealing makes a missing key; unsealing treats a missing key as invalid data.
 * Results are malloc blocks that the caller owns, and errors travel through the thread's last
 * error.
 */
#include "platform/data_protection.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cryptopp/aes.h>
#include <cryptopp/gcm.h>
#include <cryptopp/osrng.h>
#include <cryptopp/misc.h>
#include <cryptopp/secblock.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win_error.h"

namespace {

constexpr char kMagic[4] = {'K', 'P', 'B', '1'};
constexpr size_t kMagicSize = sizeof(kMagic);
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kKeySize = 32;
// The fixed cost of a blob: 4 + 12 + 16 = 32 bytes. Fifteen plain bytes give a blob of 47, and an
// empty secret gives exactly 32.
constexpr size_t kOverhead = kMagicSize + kNonceSize + kTagSize;

// Asks the user database, not the environment. getpwuid_r returns 0 with a null result when the
// uid has no entry, so both are tested. The entry's strings point into `buffer`, so the folder
// must be copied out before returning.
std::string HomeOfUid(uid_t uid) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return std::string();
  }
  return found->pw_dir;
}

// The folder that holds the account's "kestrun" folder.
std::string ConfigBase() {
  // An impersonating thread has an effective uid that differs from the real
  // one (the process's own); the process environment is then not its user's.
  if (geteuid() == getuid()) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute path is accepted; an empty or relative value falls through to HOME.
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.config";
  }
  // Reached by an impersonating thread, and also when neither variable holds an absolute path.
  std::string home = HomeOfUid(geteuid());
  return home.empty() ? std::string() : home + "/.config";
}

// mkdir -p with mode 0700 for every folder it makes.
bool MakeFolders(const std::string& path) {
  struct stat st;
  // An existing folder ends the recursion and keeps the mode it has. Setting ENOTDIR gives MakeKey
  // an errno to convert when something else has the name.
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? true : (errno = ENOTDIR, false);
  size_t slash = path.find_last_of('/');
  // Parents come first: "/a/b" recurses into "/a", whose only slash is at 0, so the recursion
  // stops there and never asks for an empty path.
  if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash))) return false;
  // EEXIST is accepted because another process may make the folder between the stat above and this
  // call.
  return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// One read may return fewer bytes than asked for, so this loops until all have come. End of file
// before that is a failure, so a short key is never used.
bool ReadExactly(int fd, void* buffer, size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteExactly(int fd, const void* buffer, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads the 32-byte key. ERROR_SUCCESS, ERROR_FILE_NOT_FOUND when there is
// none, ERROR_INVALID_DATA for a file of another size, or a system error.
DWORD ReadKey(const std::string& path, CryptoPP::SecByteBlock* key) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Win32ErrorFromErrno(errno);
  struct stat st;
  DWORD result = ERROR_SUCCESS;
  if (fstat(fd, &st) != 0) {
    result = Win32ErrorFromErrno(errno);
  } else if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kKeySize)) {
    result = ERROR_INVALID_DATA;
  } else {
    key->resize(kKeySize);
    if (!ReadExactly(fd, key->data(), kKeySize)) result = ERROR_INVALID_DATA;
  }
  close(fd);
  return result;
}

// Makes the key file unless it exists. The key is written to a private
// temporary file and linked into place, so a concurrent maker never sees a
// partial key and the first one to link wins.
DWORD MakeKey(const std::string& path) {
  std::string folder = path.substr(0, path.find_last_of('/'));
  if (!MakeFolders(folder)) return Win32ErrorFromErrno(errno);
  // The temporary file lies beside the final one because a hard link cannot cross file systems.
  // mkstemp replaces the X's in `temp` itself, so the string then holds the real name.
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());  // mode 0600
  if (fd < 0) return Win32ErrorFromErrno(errno);
  CryptoPP::SecByteBlock key(kKeySize);
  CryptoPP::AutoSeededRandomPool random;
  random.GenerateBlock(key.data(), key.size());
  DWORD result = ERROR_SUCCESS;
  // The bytes are flushed before the link below, so the final name is only given to a completely
  // written key.
  if (!WriteExactly(fd, key.data(), key.size()) || fsync(fd) != 0) result = Win32ErrorFromErrno(errno);
  close(fd);
  // Unlike rename, link does not replace an existing file. EEXIST means another maker was first:
  // its key stays, this one is dropped, and the call still succeeds.
  if (result == ERROR_SUCCESS && link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    result = Win32ErrorFromErrno(errno);
  }
  // Removes just the temporary name, on failure as well; a linked key lives on under its final
  // name.
  unlink(temp.c_str());
  return result;
}

// malloc(0) may return null, which the callers would take for lack of memory, so an empty result
// still gets one byte.
BYTE* Allocate(size_t size) { return static_cast<BYTE*>(std::malloc(size == 0 ? 1 : size)); }

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

std::string ProtectionKeyFilePath() {
  std::string base = ConfigBase();
  return base.empty() ? std::string() : base + "/kestrun/protect.key";
}

BOOL CryptProtectData(const DATA_BLOB* data_in, LPCWSTR /*description*/, const DATA_BLOB* /*entropy*/,
                      void* /*reserved*/, void* /*prompt*/, DWORD /*flags*/, DATA_BLOB* data_out) {
  // A null pbData is an error only with a nonzero length, so an empty secret can be sealed.
  if (data_in == nullptr || data_out == nullptr || (data_in->cbData > 0 && data_in->pbData == nullptr)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::string path = ProtectionKeyFilePath();
  if (path.empty()) return Fail(ERROR_PATH_NOT_FOUND);
  CryptoPP::SecByteBlock key;
  DWORD error = ReadKey(path, &key);
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    error = MakeKey(path);
    // Reads the key back from the file because MakeKey also succeeds when another maker's key was
    // linked first; both must then seal under that one.
    if (error == ERROR_SUCCESS) error = ReadKey(path, &key);
  }
  if (error != ERROR_SUCCESS) return Fail(error);

  size_t size = kOverhead + data_in->cbData;
  BYTE* blob = Allocate(size);
  if (blob == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  std::memcpy(blob, kMagic, kMagicSize);
  BYTE* nonce = blob + kMagicSize;
  BYTE* cipher = nonce + kNonceSize;
  // For 15 plain bytes the nonce starts at 4, the ciphertext at 16 and the tag at 31.
  // CryptUnprotectData computes the same offsets, so the two must change together.
  BYTE* tag = cipher + data_in->cbData;
  CryptoPP::AutoSeededRandomPool random;
  // GCM needs a nonce that is not repeated under the same key, and the key file is kept, so each
  // seal draws a new one.
  random.GenerateBlock(nonce, kNonceSize);
  CryptoPP::GCM<CryptoPP::AES>::Encryption encryption;
  encryption.SetKeyWithIV(key.data(), key.size(), nonce, kNonceSize);
  encryption.EncryptAndAuthenticate(cipher, tag, kTagSize, nonce, kNonceSize, blob, kMagicSize, data_in->pbData,
                                    data_in->cbData);
  data_out->pbData = blob;
  data_out->cbData = static_cast<DWORD>(size);
  return TRUE;
}

BOOL CryptUnprotectData(const DATA_BLOB* data_in, LPWSTR* description, const DATA_BLOB* /*entropy*/,
                        void* /*reserved*/, void* /*prompt*/, DWORD /*flags*/, DATA_BLOB* data_out) {
  if (data_in == nullptr || data_out == nullptr || (data_in->cbData > 0 && data_in->pbData == nullptr)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // Set before the blob is examined, so the caller finds null here when unsealing fails later too.
  if (description != nullptr) *description = nullptr;
  // The length test must come first: it guarantees the header bytes for memcmp and keeps the
  // subtraction of kOverhead below from wrapping.
  if (data_in->cbData < kOverhead || std::memcmp(data_in->pbData, kMagic, kMagicSize) != 0) {
    return Fail(ERROR_INVALID_DATA);
  }
  std::string path = ProtectionKeyFilePath();
  // Without a home folder there is no key to unseal with, so this counts as a bad blob, while
  // sealing reports ERROR_PATH_NOT_FOUND.
  if (path.empty()) return Fail(ERROR_INVALID_DATA);
  CryptoPP::SecByteBlock key;
  DWORD error = ReadKey(path, &key);
  // No key at all: nothing was ever sealed for this account.
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) error = ERROR_INVALID_DATA;
  if (error != ERROR_SUCCESS) return Fail(error);

  const BYTE* nonce = data_in->pbData + kMagicSize;
  const BYTE* cipher = nonce + kNonceSize;
  size_t plain_size = data_in->cbData - kOverhead;
  const BYTE* tag = cipher + plain_size;
  BYTE* plain = Allocate(plain_size);
  if (plain == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  CryptoPP::GCM<CryptoPP::AES>::Decryption decryption;
  decryption.SetKeyWithIV(key.data(), key.size(), nonce, kNonceSize);
  if (!decryption.DecryptAndVerify(plain, tag, kTagSize, nonce, kNonceSize, data_in->pbData, kMagicSize, cipher,
                                   plain_size)) {
    // The decryption may have written output before the tag proved wrong, so the buffer is wiped
    // before it is freed. `data_out` is not touched.
    CryptoPP::SecureWipeArray(plain, plain_size);
    std::free(plain);
    return Fail(ERROR_INVALID_DATA);
  }
  data_out->pbData = plain;
  data_out->cbData = static_cast<DWORD>(plain_size);
  return TRUE;
}

// Pairs with the malloc in Allocate; changing one means changing the other.
HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}
