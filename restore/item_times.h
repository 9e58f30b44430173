// Catalog times as the FILETIME values the file calls take.
#ifndef KESTRUN_RESTORE_ITEM_TIMES_H_
#define KESTRUN_RESTORE_ITEM_TIMES_H_

#include <cstdint>

#include "platform/win_types.h"

// FILETIME of a catalog time.
FILETIME FileTimeOf(int64_t value);

#endif  // KESTRUN_RESTORE_ITEM_TIMES_H_
