// The byte channels a container piece is written and read through. The
// engine's target file serves both on every destination kind; the trailer
// writer and reader only see these calls, so they are the same for all.
#ifndef KESTRUN_CONTAINER_PIECE_IO_H_
#define KESTRUN_CONTAINER_PIECE_IO_H_

#include <cstdint>

#include "include/kestrun.h"

class PieceOutput {
 public:
  virtual ~PieceOutput() = default;
  // Appends `count` bytes to the piece. 0, or the code of the failed write
  // (already logged by the writer).
  virtual int32_t Write(const void* data, uint32_t count) = 0;
};

class PieceInput {
 public:
  virtual ~PieceInput() = default;
  // Moves the read position: method 0 from the start, 1 from the current
  // position, 2 from the end. 0, or the seek error (already logged).
  virtual int32_t Seek(int64_t offset, int32_t method) = 0;
  // Reads up to `count` bytes; `*read` gets how many came. 0, or the read
  // error (already logged). Fewer bytes than asked means the end was reached.
  virtual int32_t Read(void* buffer, uint32_t count, uint32_t* read) = 0;
};

// Reads exactly `count` bytes; a short read counts as a damaged piece
// (kResultDamagedPiece). 0, or the read error.
inline int32_t ReadExactly(PieceInput& in, void* buffer, uint32_t count) {
  uint32_t got = 0;
  int32_t result = in.Read(buffer, count, &got);
  if (result != 0) return result;
  return got == count ? 0 : kResultDamagedPiece;
}

#endif  // KESTRUN_CONTAINER_PIECE_IO_H_
