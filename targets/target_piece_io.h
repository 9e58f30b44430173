// The job's target file as the byte channels of container pieces: the
// trailer writer writes a piece through TargetPieceOutput, the trailer check
// and the restore side read one through TargetPieceInput. Failures are
// logged by the target file, as for every other target call.
#ifndef KESTRUN_TARGETS_TARGET_PIECE_IO_H_
#define KESTRUN_TARGETS_TARGET_PIECE_IO_H_

#include <cstdint>

#include "container/piece_io.h"

#include "targets/target_job.h"

class TargetPieceOutput : public PieceOutput {
 public:
  explicit TargetPieceOutput(const TargetJob& job) : job_(job) {}
  // TargetFile::Write of the job's target file.
  int32_t Write(const void* data, uint32_t count) override;

 private:
  TargetJob job_;  // refers to the job; a copy, so a temporary view will do
};

// Reads with `reading` true: the restore side of the target file.
class TargetPieceInput : public PieceInput {
 public:
  explicit TargetPieceInput(const TargetJob& job) : job_(job) {}
  int32_t Seek(int64_t offset, int32_t method) override;
  int32_t Read(void* buffer, uint32_t count, uint32_t* read) override;

 private:
  TargetJob job_;  // refers to the job; a copy, so a temporary view will do
};

#endif  // KESTRUN_TARGETS_TARGET_PIECE_IO_H_
