// PackedTime: the 6-byte local date and time stored in container blocks.
//
// The fields of a SYSTEMTIME (milliseconds dropped) form the 48-bit value
//   year<<29 | month<<25 | day_of_week<<22 | day<<17 | hour<<12 | minute<<6 | second
// with widths 16, 4, 3, 5, 5, 6, 6 bits, stored most significant byte first.
// Field values wider than their width are cut to it.
#ifndef KESTRUN_CONTAINER_PACKED_TIME_H_
#define KESTRUN_CONTAINER_PACKED_TIME_H_

#include <array>
#include <cstdint>

#include "platform/win_types.h"

struct PackedTime {
  std::array<uint8_t, 6> bytes{};

  bool operator==(const PackedTime&) const = default;
};

PackedTime PackSystemTime(const SYSTEMTIME& local);

// Packs a FILETIME after converting it to local time. A zero FILETIME (an
// item without that time, such as the host entry) and a value the calendar
// cannot represent pack as six zero bytes.
PackedTime PackFileTime(int64_t filetime);

// The inverse of PackSystemTime (milliseconds 0).
SYSTEMTIME UnpackTime(const PackedTime& packed);

#endif  // KESTRUN_CONTAINER_PACKED_TIME_H_
