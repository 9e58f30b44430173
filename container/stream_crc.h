// The CRC-32 kept for an item: the CRC of zlib's crc32 (and gzip's) over every
// stored byte of the item, across all its portions in piece order, seed and
// padding included. It is computed with libdeflate's crc32, which gives the
// same values about four times as fast.
// It starts at 0 for each item; the entry of the item's last portion holds
// the final value when its entry flags carry 0x20.
#ifndef KESTRUN_CONTAINER_STREAM_CRC_H_
#define KESTRUN_CONTAINER_STREAM_CRC_H_

#include <cstddef>
#include <cstdint>

// The CRC of the item's stored bytes so far, extended by `length` more.
uint32_t ExtendStoredCrc(uint32_t crc, const uint8_t* data, size_t length);

#endif  // KESTRUN_CONTAINER_STREAM_CRC_H_
