/*
 * Reads the stored user name and password through a library that is loaded for one call and closed
 * again. The password arrives as Base64 text, is decoded to bytes, copied into the caller's buffer
 * and descrambled there. The temporary copies of the encoded and decoded password are wiped before
 * the function returns.
 */
#include "system/stored_credentials.h"

#include <dlfcn.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/base64.h"
#include "platform/scramble.h"

namespace {

constexpr const char* kLibraryName = "libCredKeep.so";

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The folders the library may come from: this code's binary, then the
// running program.
std::vector<std::string> LibraryFolders() {
  std::vector<std::string> folders;
  Dl_info info;
  // The address of a function in this binary tells dladdr which file to name.
  if (dladdr(reinterpret_cast<void*>(&GetStoredCredentials), &info) != 0 &&
      info.dli_fname != nullptr) {
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) != nullptr) folders.push_back(FolderOf(resolved));
  }
  char program[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", program, sizeof(program) - 1);
  if (n > 0) {
    // readlink does not terminate the text; the size passed above leaves room for this zero.
    program[n] = 0;
    std::string folder = FolderOf(program);
    // A program linked with this code yields the same folder twice, and one search is enough.
    if (folders.empty() || folders.front() != folder) folders.push_back(folder);
  }
  return folders;
}

void* LoadCredentialLibrary() {
  for (const std::string& folder : LibraryFolders()) {
    std::string path = folder + "/" + kLibraryName;
    if (access(path.c_str(), F_OK) != 0) continue;
    // A file that exists but cannot be loaded does not end the search; the next folder is tried.
    if (void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
  }
  return nullptr;
}

}  // namespace

void Descramble(char16_t* text, size_t length) {
  std::u16string key = ReadScrambleKey();
  ScrambleWithKey(text, length, key);
  explicit_bzero(key.data(), key.size() * sizeof(char16_t));
}

int32_t GetStoredCredentials(char16_t* user, char16_t* password) {
  if (user == nullptr || password == nullptr) return -1;
  void* library = LoadCredentialLibrary();
  if (library == nullptr) return -1;
  auto get_user = reinterpret_cast<CredentialExport>(dlsym(library, "GetUserW"));
  auto get_password = reinterpret_cast<CredentialExport>(dlsym(library, "GetPasswordW"));
  if (get_user == nullptr || get_password == nullptr) {
    dlclose(library);
    return -1;
  }
  char16_t encoded[kCredentialUnits] = {};
  // Zeroed up front, so the password stays empty on the failures below.
  memset(user, 0, kCredentialUnits * sizeof(char16_t));
  memset(password, 0, kCredentialUnits * sizeof(char16_t));
  get_user(user);
  get_password(encoded);
  // Ends both texts even if an export filled its whole buffer.
  user[kCredentialUnits - 1] = 0;
  encoded[kCredentialUnits - 1] = 0;
  int32_t result = 0;
  if (encoded[0] != 0) {
    std::vector<uint8_t> bytes;
    size_t units = 0;
    if (!DecodeBase64(encoded, &bytes) || bytes.size() % 2 != 0 ||
        (units = bytes.size() / 2) >= kCredentialUnits || ReadScrambleKey().empty()) {
      result = -1;
    } else {
      if (!bytes.empty()) memcpy(password, bytes.data(), bytes.size());
      // The decoded length, not the first zero unit, bounds the password: a
      // scrambled unit may itself be zero.
      Descramble(password, units);
      password[units] = 0;
    }
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
  }
  explicit_bzero(encoded, sizeof(encoded));
  dlclose(library);
  return result;
}
