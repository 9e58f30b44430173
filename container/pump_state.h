// PumpState: the data pump's per-job state: the write context handed to the
// piece sink, the job's two big buffers, the compression wrapper, the
// one-call deflater and the cipher (shared by the backup and the restore side of a job), the CRC of
// the item being stored and the progress counters. A compressed backup may
// also own a look-ahead that deflates upcoming items on other threads
// (deflate_ahead.h); the one-call deflater asks it first.
#ifndef KESTRUN_CONTAINER_PUMP_STATE_H_
#define KESTRUN_CONTAINER_PUMP_STATE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "container/cipher_state.h"
#include "container/deflate_ahead.h"
#include "container/item_deflater.h"
#include "container/piece_write_context.h"
#include "container/stored_stream.h"
#include "container/zlib_stream.h"

struct PumpState {
  PieceWriteContext write;             // the current item's write context
  std::vector<uint8_t> work_buffer;    // one source read pass (kWorkBufferSize)
  std::vector<uint8_t> output_buffer;  // cipher output of one pass (kOutputBufferSize)
  ZlibStream zlib;                     // deflate during a backup, inflate during a restore
  ItemDeflater whole;                  // one-call deflate of items that fit its limit
  CipherState cipher;
  StoredStreamDecoder decoder{zlib, cipher};  // the restore side

  uint32_t crc = 0;           // CRC-32 of the current item's stored bytes so far
  uint64_t item_read = 0;     // bytes read from the current item
  uint64_t processed = 0;     // bytes read from all items of the job
  uint32_t percentage = 0;    // processed * 100 / m_dwlTotalBytes
  // Bytes counted by the pre-scan; 0 leaves the percentage where it is.
  uint64_t m_dwlTotalBytes = 0;
  // Files with more than one name stored in this set: (volume serial, file
  // index) -> the path of the item that holds their content.
  std::map<std::pair<uint32_t, uint64_t>, std::u16string> stored_links;
  // Upcoming items deflated on other threads; null when there is none.
  std::unique_ptr<DeflateAhead> ahead;
};

#endif  // KESTRUN_CONTAINER_PUMP_STATE_H_
