// The "FILE" entries of a checked piece, read when the restore needs them:
// the entries of the portions that end an item in this piece, by portion
// offset, with the stored length and the CRC-32 each carries. The entries
// lie between the strings behind the "SSET" block and the "ESET" block, each
// a 130-byte block plus its name; every entry must end where its own
// next-entry field says, inside the piece. The layout is described in
// doc/container-format.md.
#ifndef KESTRUN_CONTAINER_PIECE_ENTRIES_H_
#define KESTRUN_CONTAINER_PIECE_ENTRIES_H_

#include <cstdint>
#include <unordered_map>

#include "container/piece_io.h"
#include "container/piece_trailer.h"

// What the trailer says about the final portion of one item.
struct FinalPortionEntry {
  uint64_t stored_length = 0;
  bool crc_kept = false;  // the entry's CRC-present field is 1
  uint32_t crc = 0;       // CRC-32 of the item's stored bytes, all portions
};

// The final portions of this piece's own number, by offset.
using FinalPortionEntries = std::unordered_map<uint64_t, FinalPortionEntry>;

// Reads the entries of the piece whose trailer `trailer` holds (checked by
// CheckPieceTrailer through the same `in`). 0; the read or seek error; or
// 8106 when an entry is cut short, carries another tag, or its next-entry
// field disagrees with its length. Moves the read position.
int32_t ReadFinalPortionEntries(PieceInput& in, const PieceTrailer& trailer,
                                FinalPortionEntries* entries);

#endif  // KESTRUN_CONTAINER_PIECE_ENTRIES_H_
