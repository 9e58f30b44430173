// PieceSink: the output of the data pump. The pump hands it every stored
// chunk of an item, with the item's write context. A chunk is never split
// between pieces: when the item's bytes in the current piece plus the chunk
// would reach or pass the context's space limit, the next piece is started
// first (StartNextPiece) and the whole chunk goes to offset 0 there.
#ifndef KESTRUN_TARGETS_PIECE_SINK_H_
#define KESTRUN_TARGETS_PIECE_SINK_H_

#include <cstdint>

#include "container/piece_write_context.h"

struct TargetJob;

// Writes `*count` bytes of `data` to the current piece through the target
// file, after a piece change when the chunk does not fit. Keeps the context's
// counters, flags, last chunk and result. 0, the code of a failed piece change
// (the job's stop flag is set, nothing is written), or the write's code.
int32_t PieceSink(const TargetJob& job, const uint8_t* data, uint32_t* count,
                  PieceWriteContext* context);

#endif  // KESTRUN_TARGETS_PIECE_SINK_H_
