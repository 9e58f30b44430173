#include "container/stream_crc.h"

#include <zlib.h>

uint32_t ExtendStoredCrc(uint32_t crc, const uint8_t* data, size_t length) {
  if (length == 0) return crc;
  return static_cast<uint32_t>(crc32_z(crc, data, length));
}
