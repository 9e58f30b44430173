/*
 * Extends a running CRC-32 with libdeflate; empty input returns early because a null buffer would
 * make libdeflate return 0.
 */
#include "container/stream_crc.h"

#include <libdeflate.h>

uint32_t ExtendStoredCrc(uint32_t crc, const uint8_t* data, size_t length) {
  if (length == 0) return crc;
  return libdeflate_crc32(crc, data, length);
}
