#include "platform/shell_folders.h"

#include <string_view>

#include "platform/text.h"

namespace {

constexpr std::u16string_view kWindowsFolder = u"C:\\usr";
constexpr std::u16string_view kProgramFiles = u"C:\\opt";
constexpr std::u16string_view kProgramFilesX86 = u"C:\\usr\\local";

}  // namespace

DWORD GetWindowsDirectoryW(LPWSTR buffer, DWORD size) {
  if (buffer == nullptr || size <= kWindowsFolder.size()) return static_cast<DWORD>(kWindowsFolder.size() + 1);
  CopyToField(buffer, size, kWindowsFolder);
  return static_cast<DWORD>(kWindowsFolder.size());
}

BOOL SHGetSpecialFolderPathW(void* /*owner*/, LPWSTR path, int csidl, BOOL /*create*/) {
  if (path == nullptr) return FALSE;
  switch (csidl) {
    case CSIDL_PROGRAM_FILES:
      CopyToField(path, MAX_PATH, kProgramFiles);
      return TRUE;
    case CSIDL_PROGRAM_FILESX86:
      CopyToField(path, MAX_PATH, kProgramFilesX86);
      return TRUE;
    default:
      return FALSE;
  }
}
