// Setting the times of a restored item by its path, for items whose own
// handle cannot take them: a folder whose contents were restored after it (which
// moved its last-write time), and an item written through the raw import,
// which has no file handle.
#ifndef KESTRUN_RESTORE_ITEM_TIMES_H_
#define KESTRUN_RESTORE_ITEM_TIMES_H_

#include <cstdint>
#include <string_view>

#include "platform/win_types.h"

// FILETIME of a catalog time.
FILETIME FileTimeOf(int64_t value);

// Opens `path` (file or folder) for its attributes and sets the three times.
// True on success; false with the Win32 error in the thread's last error.
bool SetItemTimes(std::u16string_view path, const FILETIME& creation, const FILETIME& access,
                  const FILETIME& modify);

#endif  // KESTRUN_RESTORE_ITEM_TIMES_H_
