// The engine's target file as the byte channels of container pieces: the
// trailer writer writes a piece through TargetPieceOutput, the trailer check
// and the restore side read one through TargetPieceInput. Failures are
// logged by the target file, as for every other target call.
#ifndef KESTRUN_TARGETS_TARGET_PIECE_IO_H_
#define KESTRUN_TARGETS_TARGET_PIECE_IO_H_

#include <cstdint>

#include "container/piece_io.h"

class CJobEngine;

class TargetPieceOutput : public PieceOutput {
 public:
  explicit TargetPieceOutput(CJobEngine& engine) : engine_(engine) {}
  // TargetFile::Write of the engine's target file.
  int32_t Write(const void* data, uint32_t count) override;

 private:
  CJobEngine& engine_;
};

// Reads with `reading` true: the restore side of the target file.
class TargetPieceInput : public PieceInput {
 public:
  explicit TargetPieceInput(CJobEngine& engine) : engine_(engine) {}
  int32_t Seek(int64_t offset, int32_t method) override;
  int32_t Read(void* buffer, uint32_t count, uint32_t* read) override;

 private:
  CJobEngine& engine_;
};

#endif  // KESTRUN_TARGETS_TARGET_PIECE_IO_H_
