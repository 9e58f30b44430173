#include "restore/item_times.h"

#include <string>

#include "platform/files.h"
#include "platform/long_path.h"

FILETIME FileTimeOf(int64_t value) {
  const auto bits = static_cast<uint64_t>(value);
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(bits & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<DWORD>(bits >> 32);
  return time;
}

bool SetItemTimes(std::u16string_view path, const FILETIME& creation, const FILETIME& access,
                  const FILETIME& modify) {
  std::u16string formed;
  if (!FormLongPath(path, &formed)) return false;
  HANDLE handle = CreateFileW(formed.c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool done = SetFileTime(handle, &creation, &access, &modify) != FALSE;
  CloseHandle(handle);
  return done;
}
