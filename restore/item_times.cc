/*
 * Splits a catalog time into FILETIME halves: 0x100000002 gives high 1, low 2.
 */
#include "restore/item_times.h"

FILETIME FileTimeOf(int64_t value) {
  const auto bits = static_cast<uint64_t>(value);
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(bits & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<DWORD>(bits >> 32);
  return time;
}
