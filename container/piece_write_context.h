// PieceWriteContext: the data pump's per-file write state, handed with every
// stored chunk to the piece sink (targets/), which decides whether the chunk
// still fits into the current piece or must open the next one.
//
// The pump fills it at the first chunk of each file (space limit from the
// room left in the piece, counters 0); the sink keeps the counters, the
// piece-changed and error flags and the result up to date; the pump reads
// them back after every fragment.
#ifndef KESTRUN_CONTAINER_PIECE_WRITE_CONTEXT_H_
#define KESTRUN_CONTAINER_PIECE_WRITE_CONTEXT_H_

#include <cstdint>

struct PieceWriteContext {
  bool item_started = false;   // StartFile has run for the item being stored
  uint64_t space_limit = 0;    // room the current piece had for this file
  uint64_t piece_written = 0;  // bytes of this file written into the current piece
  uint64_t position = 0;       // position counter within the piece
  uint64_t fragment_bytes =
      0;  // bytes of this file in the current piece, as the catalog records them
  bool piece_changed = false;  // a piece change happened while writing
  bool write_failed = false;   // the last target write failed
  uint32_t last_length = 0;    // length of the last chunk handed to the sink
  const uint8_t* last_data = nullptr;
  int32_t result = 0;  // result of the last target write

  // Called by the pump at the first chunk of every file.
  void StartFile(uint64_t room_left) {
    item_started = true;
    space_limit = room_left;
    piece_written = 0;
    position = 0;
    fragment_bytes = 0;
    piece_changed = false;
    write_failed = false;
    last_length = 0;
    last_data = nullptr;
    result = 0;
  }
};

#endif  // KESTRUN_CONTAINER_PIECE_WRITE_CONTEXT_H_
