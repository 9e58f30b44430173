// Local wall-clock time for container blocks: the conversions the container
// writer needs from FILETIME (UTC) to the local SYSTEMTIME it packs, the
// current local time and the time-zone bias stored beside it.
#ifndef KESTRUN_CONTAINER_LOCAL_TIME_H_
#define KESTRUN_CONTAINER_LOCAL_TIME_H_

#include <cstdint>

#include "platform/win_types.h"

// Converts a FILETIME (100 ns units since 1601-01-01 UTC) into the local
// date and time of that instant, milliseconds included. False when the
// value lies outside what the calendar conversion can represent.
bool FileTimeToLocalSystemTime(int64_t filetime, SYSTEMTIME* local);

// The current local date and time, seconds resolution (milliseconds 0).
SYSTEMTIME CurrentLocalTime();

// Minutes to add to local time to get UTC, for the current moment
// (negative east of Greenwich).
int32_t CurrentTimeZoneBias();

#endif  // KESTRUN_CONTAINER_LOCAL_TIME_H_
