/*
 * Answers two Win32 queries from gethostname and getenv, converting between UTF-8 and UTF-16 and
 * measuring room in UTF-16 units.
 */
#include "platform/environment.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/text.h"
#include "platform/win_error.h"

BOOL GetComputerNameW(LPWSTR buffer, DWORD* size) {
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The array is zeroed and its last byte is not offered to gethostname, so the name stays
  // terminated even if it is cut.
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  std::string short_name(host);
  // Without a dot, find gives npos and the whole name is kept.
  short_name = short_name.substr(0, short_name.find('.'));
  std::u16string name = Utf8ToUtf16(short_name);
  // A name of 4 units needs room for 5; success then reports 4.
  if (buffer == nullptr || *size < name.size() + 1) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  CopyToField(buffer, *size, name);
  *size = static_cast<DWORD>(name.size());
  return TRUE;
}

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* value = std::getenv(Utf16ToUtf8(name).c_str());
  if (value == nullptr) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  std::u16string text = Utf8ToUtf16(value);
  // A result larger than the size passed means nothing was copied: "abc" with size 3 returns 4,
  // with size 4 it returns 3.
  if (buffer == nullptr || size < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
  CopyToField(buffer, size, text);
  return static_cast<DWORD>(text.size());
}
