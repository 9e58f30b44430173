/*
 * Cuts the program's file name down to its folder by searching backwards for the last backslash.
 */
#include "system/host_folder.h"

#include "platform/module.h"

int32_t GetHostFolder(char16_t* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = 0;
  DWORD length = GetModuleFileNameW(nullptr, buffer, size);
  if (length == 0) {
    buffer[0] = 0;
    return 0;
  }
  if (length >= size) length = size - 1;  // a cut name is still terminated
  // Counting one past the tested unit lets the unsigned index stop at 0.
  for (DWORD i = length; i > 0; --i) {
    if (buffer[i - 1] == u'\\') {
      buffer[i - 1] = 0;
      return static_cast<int32_t>(i - 1);
    }
  }
  return -1;
}
