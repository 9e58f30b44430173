/*
 * Routes a container file's writing to the disc burning library and its reading to the local
 * backend held in reader_. On the write side the path is create, write in slices, then close under
 * a final name, with file_open_ recording whether there is a disc file to close. The running
 * totals live in process-wide counters rather than in the object, and creating a file resets them.
 * A burning session must already be open for the create and the writes to succeed.
 */
#include "targets/disc_target.h"

#include "base/edition.h"
#include "platform/format.h"
#include "targets/component_calls.h"
#include "targets/local_target.h"
#include "targets/target_job.h"

namespace {

void LogDiscTotal(const TargetJob& job, uint64_t total) {
  job.channel.WriteLog(0, 0, kJobKindBackup, kLogLevelInfo,
                       FormatText(u"Total write size: %I64d", total));
}

}  // namespace

DiscWriteCounters& SharedDiscWriteCounters() {
  // Built on first use and handed out by reference, so an assignment through the result resets the
  // totals for every user.
  static DiscWriteCounters counters;
  return counters;
}

int32_t DiscTarget::CreateForWrite(const TargetJob& job, const std::u16string& file_name) {
  int32_t result = DiscCreateFile(file_name.c_str());
  // Reset before the result is looked at, so a failed create cannot leave the previous file's
  // total to be logged by the next Close.
  SharedDiscWriteCounters() = DiscWriteCounters{};
  if (result != 0) {
    job.channel.WriteLog(0, result, kJobKindBackup, kLogLevelError,
                         u"Create file to cd/dvd error.");
    return result;
  }
  file_open_ = true;
  return 0;
}

int32_t DiscTarget::OpenForRead(const TargetJob& job, const std::u16string& file_name) {
  return reader_.OpenForRead(job, file_name);
}

int32_t DiscTarget::Seek(const TargetJob& job, int64_t offset, DWORD method, bool reading) {
  if (!reading) return 0;
  return reader_.Seek(job, offset, method, reading);
}

int32_t DiscTarget::Read(const TargetJob& job, void* buffer, DWORD count, DWORD* read) {
  return reader_.Read(job, buffer, count, read);
}

// From zeroed counters, 150000 bytes go out as slices of 65536, 65536 and 18928. The total is
// logged at 65536, not at 131072, which is exactly double, and again at 150000. The count in
// written is added to, so the caller must start it at 0.
int32_t DiscTarget::Write(const TargetJob& job, const uint8_t* data, DWORD count,
                          DWORD* written) {
  DiscWriteCounters& counters = SharedDiscWriteCounters();
  while (count > 0) {
    const DWORD slice = count < kDiscSliceBytes ? count : kDiscSliceBytes;
    DWORD slice_written = 0;
    int32_t result = DiscWriteSlice(data, slice, &slice_written);
    if (result != 0) {
      job.channel.WriteLog(0, result, kJobKindBackup, kLogLevelError,
                           u"Write file to cd/dvd error.");
      LogDiscTotal(job, counters.total_written);
      return result;
    }
    counters.total_written += slice;
    if (counters.total_written > 2 * counters.total_reported) {
      counters.total_reported = counters.total_written;
      LogDiscTotal(job, counters.total_written);
    }
    *written += slice;
    data += slice;
    count -= slice;
  }
  return 0;
}

int32_t DiscTarget::Close(const TargetJob& job, const std::u16string* new_name) {
  if (file_open_) {
    // Inside the disc the name is relative to its root ("X:\" cut off).
    const char16_t* final_name = nullptr;
    // "D:\Backup\Daily_4.KBF" becomes "Backup\Daily_4.KBF". A name shorter than three characters
    // gives an empty string instead of a pointer past its end. The pointer refers into new_name,
    // and null keeps the created name.
    if (new_name != nullptr)
      final_name = new_name->c_str() + (new_name->size() < 3 ? new_name->size() : 3);
    DiscCloseFile(final_name);
    file_open_ = false;
  }
  LogDiscTotal(job, SharedDiscWriteCounters().total_written);
  reader_.Release();
  return 0;
}

// file_open_ keeps its value, so a later Close still closes the disc file.
void DiscTarget::Release() { reader_.Release(); }

uint64_t DiscTarget::FreeSpace(const TargetJob& job) {
  // Measured on the job's recorder, not on the container path.
  uint64_t free_bytes = DiscFreeBytes(job.m_Target.m_Recorder);
  if (edition::IsEdition2()) {
    // A written rewritable disc is offered for erasing when its session
    // cannot be opened (disc_session.h); measured full, the job would end
    // before that. It counts with the room it has once erased.
    if (free_bytes == 0) free_bytes = DiscErasableBytes(job.m_Target.m_Recorder);
    job.channel.WriteLog(0, 0, kJobKindBackup, kLogLevelInfo,
                         FormatText(u"Disc free space: %I64d", static_cast<int64_t>(free_bytes)));
  }
  return free_bytes;
}
