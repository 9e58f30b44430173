/*
 * Reads the user name and password from one private text file and hands them out as UTF-16 text.
 * Both exports go through StoredValue, which reads the whole file anew on each call, so nothing is
 * cached and an edited file counts from the next call. The user name is only trimmed, while the
 * password is scrambled and encoded before Fill copies it out.
 */
#include "components/credkeep/credkeep.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/base64.h"
#include "platform/module.h"
#include "platform/text.h"
#include "platform/scramble.h"

namespace {

constexpr size_t kBufferUnits = 260;
constexpr const char* kFileName = "CredKeep.dat";

// The file's text, or nullopt when it is missing or not private to its owner.
std::optional<std::string> ReadPrivateFile() {
  std::string folder = HostFolderLinux();
  if (folder.empty()) return std::nullopt;
  std::string path = (folder == "/" ? "" : folder) + "/" + kFileName;
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  // Checked on the open descriptor, not the path, so the file that passes is the one read below.
  // Mode 0640, for example, leaves 040 under the mask and is refused.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0) {
    close(fd);
    return std::nullopt;
  }
  std::string text;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof(chunk))) > 0) text.append(chunk, static_cast<size_t>(n));
  explicit_bzero(chunk, sizeof(chunk));
  close(fd);
  if (n < 0) return std::nullopt;
  return text;
}

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  size_t end = text.find_last_not_of(" \t\r");
  return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

// The value of `key` in the file, or nullopt.
std::optional<std::string> StoredValue(const char* key) {
  std::optional<std::string> text = ReadPrivateFile();
  if (!text) return std::nullopt;
  std::optional<std::string> value;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t equals = line.find('=');
    // The first line with the key wins, and only the first '=' splits it: "password=a=b" gives
    // "a=b".
    if (!value && equals != std::string::npos && Trim(line.substr(0, equals)) == key) {
      value = line.substr(equals + 1);
    }
    explicit_bzero(line.data(), line.size());
    start = end + 1;
  }
  explicit_bzero(text->data(), text->size());
  return value;
}

int32_t Fill(char16_t* buffer, const std::u16string& text) {
  // The terminator needs a unit too, so at most 259 fit. A 96-unit password is 192 bytes and 256
  // Base64 characters; 97 units would need 260.
  if (text.size() >= kBufferUnits) return 0;
  text.copy(buffer, text.size());
  buffer[text.size()] = 0;
  return text.empty() ? 0 : 1;
}

}  // namespace

int32_t GetUserW(char16_t* buffer) {
  if (buffer == nullptr) return 0;
  // Emptied first, so that each failure below leaves a terminated, empty text.
  buffer[0] = 0;
  std::optional<std::string> user = StoredValue("user");
  return user ? Fill(buffer, Utf8ToUtf16(Trim(*user))) : 0;
}

int32_t GetPasswordW(char16_t* buffer) {
  if (buffer == nullptr) return 0;
  buffer[0] = 0;
  std::optional<std::string> stored = StoredValue("password");
  if (!stored) return 0;
  std::u16string password = Utf8ToUtf16(*stored);
  explicit_bzero(stored->data(), stored->size());
  std::u16string key = ReadScrambleKey();
  int32_t result = 0;
  if (!key.empty() && !password.empty()) {
    // Works in place: from here on `password` holds the scrambled units.
    ScrambleWithKey(password.data(), password.size(), key);
    std::u16string encoded = EncodeBase64(reinterpret_cast<const uint8_t*>(password.data()),
                                          password.size() * sizeof(char16_t));
    result = Fill(buffer, encoded);
    explicit_bzero(encoded.data(), encoded.size() * sizeof(char16_t));
  }
  explicit_bzero(password.data(), password.size() * sizeof(char16_t));
  explicit_bzero(key.data(), key.size() * sizeof(char16_t));
  return result;
}
