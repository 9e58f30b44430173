#include "restore/target_file.h"
#include "restore/portion_copy.h"

#include <algorithm>

#include "container/piece_reading.h"
#include "restore/restore_job.h"
#include "platform/win_error.h"
#include "restore/restore_state.h"
#include "container/stream_crc.h"

namespace {

// The read step: one chunk into `into`, never more than the bytes still owed,
// one chunk or the `room` there. The count delivered; the item's CRC runs
// over every stored byte read.
DWORD ReadChunk(const RestoreJob& job, RestoreState& state, uint8_t* into, size_t room) {
  const int64_t owed = std::max<int64_t>(state.read.left, 0);
  const auto want = static_cast<DWORD>(
      std::min<int64_t>(owed, static_cast<int64_t>(std::min<size_t>(kRestoreChunkSize, room))));
  DWORD got = 0;
  if (want > 0) {
    state.read.last_result = job.m_Target.m_TargetFile.Read(job, into, want, &got);
  }
  if (state.read.last_result != 0 || got > want) got = 0;
  state.item_crc = ExtendStoredCrc(state.item_crc, into, got);
  state.read.left -= got;
  return got;
}

// The piece ended while stored bytes are still owed: the item cannot be
// completed from here. True when that is so.
bool PieceEndedEarly(RestoreReadContext& read, DWORD got) {
  if (read.last_result != 0 || got != 0 || read.left <= 0) return false;
  read.item_failed = true;
  read.item_error = static_cast<int32_t>(ERROR_HANDLE_EOF);
  return true;
}

// The progress report after `length` stored bytes; the host's cancel becomes
// the last result.
void ReportProgress(const RestoreJob& job, RestoreState& state, DWORD length) {
  state.processed += length;
  if (state.total_bytes != 0) {
    state.percentage = static_cast<uint32_t>(state.processed * 100 / state.total_bytes);
  }
  int32_t answer =
      job.channel.Report(kReportKindRestore, kReportCodeProgress, state.percentage, 0, 0, nullptr);
  if (answer != 0) {
    state.read.last_result = answer;
    job.channel.WriteLog(0, answer, kJobKindRestore, kLogLevelError, u"User Canceled.");
  }
}

// Writes decoded bytes to the target in writes of at most one chunk.
int32_t WriteToTarget(const RestoreJob& job, RestoreState& state, const uint8_t* data,
                      size_t length) {
  const int32_t error = WriteInChunks(*state.target, data, length);
  if (error != 0) {
    job.channel.SetSystemError(true);
    job.channel.WriteLog(1, error, kJobKindRestore, kLogLevelError, u"Write file error.");
  }
  return error;
}

// The decode step for one chunk; `end` is set once the portion is done.
void DecodeStep(const RestoreJob& job, RestoreState& state, DWORD length, bool* end) {
  RestoreReadContext& read = state.read;
  if (read.last_result != 0) {
    *end = true;
    return;
  }
  const bool final = *end && read.last_fragment;
  try {
    int32_t result = DecodeChunk(
        job.m_Container.pump, job.channel, state.read_buffer.data(), length, final,
        [&job, &state](const uint8_t* data, size_t count) {
          return WriteToTarget(job, state, data, count);
        });
    if (result != 0 && job.m_Container.pump.decoder.damaged()) {
      // Damage is the item's: the next item starts a fresh stream.
      read.item_failed = true;
      read.item_damaged = true;
      read.item_error = static_cast<int32_t>(ERROR_CRC);
    } else if (result != 0) {
      read.last_result = result;
    }
  } catch (...) {
    job.channel.WriteLog(0, 0, kJobKindRestore, kLogLevelError, u"Unknown Error!");
    read.item_failed = true;
    read.item_error = static_cast<int32_t>(ERROR_INVALID_DATA);
  }

  ReportProgress(job, state, length);
}

}  // namespace

void CopyPortion(const RestoreJob& job, RestoreState& state) {
  RestoreReadContext& read = state.read;
  bool end = false;
  while (!end) {
    const DWORD got = ReadChunk(job, state, state.read_buffer.data(), state.read_buffer.size());
    if (PieceEndedEarly(read, got)) return;
    end = read.left == 0;
    DecodeStep(job, state, got, &end);
    if (read.item_failed) return;
  }
}

void ReadPortion(const RestoreJob& job, RestoreState& state, std::vector<uint8_t>* stored) {
  RestoreReadContext& read = state.read;
  stored->resize(static_cast<size_t>(std::max<int64_t>(read.left, 0)));
  size_t at = 0;
  bool end = false;
  while (!end) {
    const DWORD got = ReadChunk(job, state, stored->data() + at, stored->size() - at);
    if (PieceEndedEarly(read, got)) return;
    at += got;
    end = read.left == 0;
    if (read.last_result != 0) return;
    ReportProgress(job, state, got);
  }
}
