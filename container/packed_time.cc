/*
 * Packs local calendar fields into a 48-bit big-endian value and takes them apart again.
 * PackFileTime converts to local time first and then uses PackSystemTime, so both ways in share
 * one layout.
 */
#include "container/packed_time.h"

#include "platform/times.h"

PackedTime PackSystemTime(const SYSTEMTIME& local) {
  uint64_t value = (static_cast<uint64_t>(local.wYear) << 29) |
                   (static_cast<uint64_t>(local.wMonth & 0x0F) << 25) |
                   (static_cast<uint64_t>(local.wDayOfWeek & 0x07) << 22) |
                   (static_cast<uint64_t>(local.wDay & 0x1F) << 17) |
                   (static_cast<uint64_t>(local.wHour & 0x1F) << 12) |
                   (static_cast<uint64_t>(local.wMinute & 0x3F) << 6) |
                   static_cast<uint64_t>(local.wSecond & 0x3F);
  PackedTime packed;
  // Byte 0 takes bits 40 to 47 and byte 5 the lowest eight.
  for (int i = 0; i < 6; ++i) {
    packed.bytes[i] = static_cast<uint8_t>(value >> (8 * (5 - i)));
  }
  return packed;
}

PackedTime PackFileTime(int64_t filetime) {
  // Zero would otherwise convert as a real date in 1601, so it is caught before the conversion.
  if (filetime <= 0) return PackedTime{};
  const FILETIME utc = Int64ToFileTime(filetime);
  FILETIME local_file_time{};
  SYSTEMTIME local{};
  if (!FileTimeToLocalFileTime(&utc, &local_file_time) ||
      !FileTimeToSystemTime(&local_file_time, &local)) {
    return PackedTime{};
  }
  return PackSystemTime(local);
}

SYSTEMTIME UnpackTime(const PackedTime& packed) {
  uint64_t value = 0;
  for (int i = 0; i < 6; ++i) value = (value << 8) | packed.bytes[i];
  SYSTEMTIME st{};
  // The shift leaves 19 bits; the cast to WORD drops the three above the 16-bit year.
  st.wYear = static_cast<WORD>(value >> 29);
  st.wMonth = static_cast<WORD>((value >> 25) & 0x0F);
  st.wDayOfWeek = static_cast<WORD>((value >> 22) & 0x07);
  st.wDay = static_cast<WORD>((value >> 17) & 0x1F);
  st.wHour = static_cast<WORD>((value >> 12) & 0x1F);
  st.wMinute = static_cast<WORD>((value >> 6) & 0x3F);
  st.wSecond = static_cast<WORD>(value & 0x3F);
  return st;
}
