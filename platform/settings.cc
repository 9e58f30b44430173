/*
 * Serves the two profile-reading calls: each loads the settings file anew, looks into the parsed
 * result and copies the answer to the caller's buffer. LoadSettings turns the name into a Linux
 * path and leaves the reason for a failure in the last error. A failed load then counts as a file
 * without content, so the lookups fall through to the default or to an empty list.
 */
#include "platform/settings.h"

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "base/settings_file.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/win_error.h"

namespace {

// A colon counts too, so "D:x.ini" goes through the path conversion and not to the host folder.
bool HasFolder(std::u16string_view name) {
  return name.find_first_of(u"\\/:") != std::u16string_view::npos;
}

// Loads the file; nullopt with the last error set when it cannot be read.
std::optional<SettingsFile> LoadSettings(LPCWSTR file_name) {
  if (file_name == nullptr) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  std::u16string_view name(file_name, TextLength(file_name));
  std::string linux_path;
  if (HasFolder(name)) {
    DWORD error = WindowsPathToLinux(name, &linux_path);
    if (error != ERROR_SUCCESS) {
      SetLastError(error);
      return std::nullopt;
    }
  } else {
    std::string host = HostFolderLinux();
    // A host folder of "/" becomes an empty prefix, which gives "/s.ini" and not "//s.ini".
    linux_path = (host == "/" ? std::string() : host) + "/" + Utf16ToUtf8(name);
  }
  std::optional<SettingsFile> file = SettingsFile::Load(linux_path);
  // errno is still the one Load left, so no call that may change it can go between these two
  // lines.
  if (!file) SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno));
  return file;
}

// A single value: cut to size - 1 units.
DWORD CopyValue(std::u16string_view value, LPWSTR buffer, DWORD size) {
  if (size == 0 || buffer == nullptr) return 0;
  CopyToField(buffer, size, value);
  // With size 4 both "abc" and "abcdef" return 3, so a result of size - 1 does not tell an exact
  // fit from a cut.
  return static_cast<DWORD>(value.size() < size ? value.size() : size - 1);
}

// A list of terminated texts ending with a second terminator. When it does
// not fit, the buffer ends in two terminators and size - 2 is returned.
DWORD CopyList(const std::vector<std::u16string>& items, LPWSTR buffer, DWORD size) {
  if (size == 0 || buffer == nullptr) return 0;
  std::u16string list;
  for (const std::u16string& item : items) {
    list += item;
    list.push_back(u'\0');
  }
  // The items "a" and "B" make 4 units with their terminators, so they need size 5 and return 4.
  if (list.size() + 1 <= size) {
    std::copy(list.begin(), list.end(), buffer);
    buffer[list.size()] = u'\0';
    // An empty list has no item terminator to form the closing pair, so the second one is written
    // here.
    if (list.empty() && size >= 2) buffer[1] = u'\0';
    return static_cast<DWORD>(list.size());
  }
  if (size < 2) {
    buffer[0] = u'\0';
    return 0;
  }
  // The list holds at least size units here, so the copy stays inside it. Size 6 keeps 4 units and
  // puts terminators at 4 and 5.
  std::copy(list.begin(), list.begin() + (size - 2), buffer);
  buffer[size - 2] = u'\0';
  buffer[size - 1] = u'\0';
  return size - 2;
}

std::u16string DefaultValue(LPCWSTR default_value) {
  std::u16string value = default_value == nullptr ? std::u16string() : std::u16string(default_value);
  while (!value.empty() && (value.back() == u' ' || value.back() == u'\t')) value.pop_back();
  return value;
}

}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR default_value, LPWSTR buffer, DWORD size,
                               LPCWSTR file_name) {
  std::optional<SettingsFile> file = LoadSettings(file_name);
  if (section == nullptr) {
    return CopyList(file ? file->SectionNames() : std::vector<std::u16string>(), buffer, size);
  }
  if (key == nullptr) {
    std::vector<std::u16string> keys;
    if (const SettingsFile::Section* found = file ? file->FindSection(section) : nullptr) {
      for (const SettingsFile::Entry& entry : found->entries) {
        bool seen = false;
        // Keys that differ only in case are listed once, in their first spelling, to match Get,
        // which answers with the first entry.
        for (const std::u16string& k : keys) seen = seen || WideLowerText(k) == WideLowerText(entry.key);
        if (!seen) keys.push_back(entry.key);
      }
    }
    return CopyList(keys, buffer, size);
  }
  std::optional<std::u16string> value = file ? file->Get(section, key) : std::nullopt;
  // A failed load has already set its own error, which must survive.
  if (file) SetLastError(value ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  return CopyValue(value ? *value : DefaultValue(default_value), buffer, size);
}

DWORD GetPrivateProfileSectionW(LPCWSTR section, LPWSTR buffer, DWORD size, LPCWSTR file_name) {
  std::optional<SettingsFile> file = LoadSettings(file_name);
  std::vector<std::u16string> lines;
  if (const SettingsFile::Section* found = (file && section != nullptr) ? file->FindSection(section) : nullptr) {
    // Repeated keys all stay in this list, unlike in the list of key names.
    for (const SettingsFile::Entry& entry : found->entries) lines.push_back(entry.key + u"=" + entry.value);
  }
  return CopyList(lines, buffer, size);
}
