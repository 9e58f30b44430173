// Opening an entry found by a folder search from the folder the search has
// open, instead of by its whole path. Inside the layer only; the walks reach
// it through OpenFoundEntryW (find.h).
#ifndef KESTRUN_PLATFORM_OPEN_ENTRY_H_
#define KESTRUN_PLATFORM_OPEN_ENTRY_H_

#include <string>

#include "platform/win_types.h"

// CreateFileW(linux_path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, flags)
// for the entry `name` of the open folder `folder_fd`, whose whole Linux
// path is `linux_path`: the same handle, errors and fault seam
// ("CreateFileW" with `linux_path`), with the entry looked up from the
// folder. `listed_as_regular` (the listing just saw a regular file) opens it
// at once and looks at it afterwards; an entry that is no longer one is
// opened the general way.
HANDLE OpenEntryForReading(int folder_fd, const std::string& name, const std::string& linux_path, DWORD flags,
                           bool listed_as_regular);

#endif  // KESTRUN_PLATFORM_OPEN_ENTRY_H_
