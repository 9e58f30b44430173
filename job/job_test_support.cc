/*
 * Changes environment variables for the length of a scope and supplies the file, encoding, sealing
 * and logging helpers used by tests. Each scoped class keeps the earlier value when built and puts
 * it back when destroyed, so nested scopes on one variable unwind in reverse order. The
 * environment belongs to the whole process, so such a change reaches all code that runs inside the
 * scope.
 */
#include "job/job_test_support.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "job/protected_text.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

std::optional<std::string> SetVariable(const char* name, const std::string& value) {
  const char* old = getenv(name);
  // Copied before setenv, which may invalidate the text `old` points to. nullopt means the
  // variable was unset, which RestoreVariable keeps apart from set but empty.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv(name, value.c_str(), 1);
  return saved;
}

void RestoreVariable(const char* name, const std::optional<std::string>& saved) {
  if (saved) {
    setenv(name, saved->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

std::string Utf16WithBom(const std::string& utf8, bool big_endian) {
  std::u16string units = Utf8ToUtf16(utf8);
  std::string out = big_endian ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
  // U+2713 becomes the bytes 13 27 in little-endian order and 27 13 in big-endian. A character
  // beyond U+FFFF is two units, each written this way.
  for (char16_t unit : units) {
    char high = static_cast<char>(unit >> 8);
    char low = static_cast<char>(unit & 0xFF);
    out.push_back(big_endian ? high : low);
    out.push_back(big_endian ? low : high);
  }
  return out;
}

}  // namespace

ScopedKeyAccount::ScopedKeyAccount(const TempFolder& folder, const std::string& name)
    : saved_(SetVariable("XDG_CONFIG_HOME", folder.Linux(name))) {}

ScopedKeyAccount::~ScopedKeyAccount() { RestoreVariable("XDG_CONFIG_HOME", saved_); }

ScopedHostFolder::ScopedHostFolder(const std::string& linux_folder)
    : saved_(SetVariable("KESTRUN_HOST_FOLDER", linux_folder)) {}

ScopedHostFolder::~ScopedHostFolder() { RestoreVariable("KESTRUN_HOST_FOLDER", saved_); }

void WriteBytes(const std::string& linux_path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(linux_path).parent_path());
  std::ofstream out(linux_path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const std::string& linux_path) {
  std::ifstream in(linux_path, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Utf16LeWithBom(const std::string& utf8) { return Utf16WithBom(utf8, false); }
std::string Utf16BeWithBom(const std::string& utf8) { return Utf16WithBom(utf8, true); }

JobLogSink LogRecorder::Sink() {
  // The sink holds a pointer to this recorder, which must stay in place while the sink is in use.
  // The message is copied because its view may not outlive the call.
  return [this](int32_t is_sys, int32_t error_code, JobKind type, LogLevel level,
                 std::u16string_view message) {
    rows.push_back(LoggedRow{is_sys, error_code, type, level, std::u16string(message)});
  };
}

std::u16string SealedText(const std::u16string& password) {
  std::u16string text;
  if (SealProtectedText(password, &text) != 0) text.clear();
  return text;
}
