/*
 * Forwards the writes, seeks and reads of container pieces to the job's one target file and hands
 * back its result codes unchanged.
 */
#include "targets/target_piece_io.h"

#include "targets/target_job.h"

int32_t TargetPieceOutput::Write(const void* data, uint32_t count) {
  DWORD written = 0;
  return job_.m_Target.m_TargetFile.Write(job_, data, count, &written);
}

int32_t TargetPieceInput::Seek(int64_t offset, int32_t method) {
  return job_.m_Target.m_TargetFile.Seek(job_, offset, static_cast<DWORD>(method), true);
}

int32_t TargetPieceInput::Read(void* buffer, uint32_t count, uint32_t* read) {
  DWORD got = 0;
  // The count is passed on even when the read fails.
  int32_t result = job_.m_Target.m_TargetFile.Read(job_, buffer, count, &got);
  *read = got;
  return result;
}
