/*
 * Routes each operation on the job's container file to the backend that m_nKind selects at the
 * moment of the call, and adds the bookkeeping shared by the kinds: bytes written, stop requests
 * and the list of finished local pieces. A backup goes through CreateForWrite, Write and Close; a
 * restore through OpenForRead, Seek, Read and Close or Release. Because the backend is looked up
 * anew on every call, m_nKind must stay the same from an open to its Close or Release, or the
 * close reaches a backend that does not hold the file.
 */
#include "targets/target_file.h"

#include "platform/files.h"
#include "base/edition.h"
#include "platform/win_error.h"
#include "targets/agent_target.h"
#include "targets/disc_target.h"
#include "targets/local_target.h"
#include "targets/online_target.h"
#include "targets/target_job.h"

int32_t TargetKindForMediaType(int32_t media_type) {
  // Media types and target kinds are separate numberings, so one must not be stored as the other:
  // media type 5 is a disc, while target kind 5 is an agent file.
  switch (media_type) {
    case 3:
      return kTargetExternalDiskFile;
    case 5:
      return kTargetDiscFile;
    case 6:
      return kTargetOnlineObject;
    case 7:
      return kTargetAgentFile;
    default:
      return kTargetLocalFile;
  }
}

// The disc backend takes a reference to the local one, so local_ must stay declared before disc_
// in the class: members are built in declaration order.
TargetFile::TargetFile()
    : local_(std::make_unique<LocalTarget>()),
      disc_(std::make_unique<DiscTarget>(*local_)),
      online_(std::make_unique<OnlineTarget>()),
      agent_(std::make_unique<AgentTarget>()) {}

// The backends close what they still hold; the disc backend goes before the
// local one it reads through.
TargetFile::~TargetFile() = default;

TargetBackend& TargetFile::Backend() {
  switch (m_nKind) {
    case kTargetDiscFile:
      return *disc_;
    case kTargetOnlineObject:
      return *online_;
    case kTargetAgentFile:
      return *agent_;
    default:
      return *local_;
  }
}

bool TargetFile::HasLocalHandle() const { return local_->HasHandle(); }

uint64_t TargetFile::HeldBytes() const { return local_->HeldBytes(); }

bool TargetFile::DiscFileOpen() const { return disc_->FileOpen(); }

int32_t TargetFile::CreateForWrite(const TargetJob& job) {
  m_dwlFileWritten = 0;
  const int32_t result = Backend().CreateForWrite(job, m_strFileName);
  if (result == 0) {
    job.m_Target.m_bContainerCreated = true;
    writing_ = true;
  }
  return result;
}

int32_t TargetFile::OpenForRead(const TargetJob& job) {
  const bool asks_for_missing = edition::IsEdition2() &&
      (m_nKind == kTargetLocalFile || m_nKind == kTargetExternalDiskFile || m_nKind == kTargetDiscFile);
  // There is no retry limit: each 0 answer leads to another open, and a piece that is still absent
  // is asked for again. Other errors, such as access denied, return at once without a question.
  for (;;) {
    const int32_t result = Backend().OpenForRead(job, m_strFileName);
    if (!asks_for_missing || (result != ERROR_FILE_NOT_FOUND && result != ERROR_PATH_NOT_FOUND)) {
      return result;
    }
    // Edition 2: the host is told which piece is missing and answers 0 once
    // it is back in place; any other answer ends the restore.
    const int32_t answer =
        job.channel.Report(kReportKindPieceLocation, kReportCodeQuestion, job.channel.LastReportedPercentage(),
                           0, 0, job.m_Target.m_strContainerPath.c_str());
    if (answer != 0) {
      job.channel.WriteLog(0, answer, kJobKindRestore, kLogLevelError, u"User Canceled.");
      return answer;
    }
  }
}

int32_t TargetFile::Seek(const TargetJob& job, int64_t offset, DWORD method, bool reading) {
  return Backend().Seek(job, offset, method, reading);
}

int32_t TargetFile::Read(const TargetJob& job, void* buffer, DWORD count, DWORD* read) {
  *read = 0;
  return Backend().Read(job, buffer, count, read);
}

int32_t TargetFile::Write(const TargetJob& job, const void* buffer, DWORD count, DWORD* written) {
  m_dwlFileWritten += count;
  *written = 0;
  if (count == 0) return 0;
  int32_t result = Backend().Write(job, static_cast<const uint8_t*>(buffer), count, written);
  // The stop request is made here for every kind, so a backend only has to return its code.
  if (result != 0) job.channel.RequestStop();
  return result;
}

int32_t TargetFile::WriteOutHeld(const TargetJob& job) {
  if (m_nKind != kTargetLocalFile && m_nKind != kTargetExternalDiskFile) return 0;
  const int32_t result = local_->WriteOutHeld(job);
  if (result != 0) job.channel.RequestStop();
  return result;
}

int32_t TargetFile::Close(const TargetJob& job, const std::u16string* new_name) {
  // Both values are saved before they are reset, since the piece entry below needs them. After
  // writes of 4095 and 3000 bytes the entry gets 7095, while the counter is already 0 even if the
  // backend's close fails.
  const uint64_t written = m_dwlFileWritten;
  const bool was_writing = writing_;
  m_dwlFileWritten = 0;
  writing_ = false;
  const int32_t result = Backend().Close(job, new_name);
  const bool local = m_nKind == kTargetLocalFile || m_nKind == kTargetExternalDiskFile;
  if (result == 0 && was_writing && local) {
    job.m_Target.m_WrittenPieces.push_back(
        WrittenPiece{new_name != nullptr ? *new_name : job.m_Target.m_strContainerPath, written});
  }
  return result;
}

void TargetFile::Release() {
  // With the flag cleared, a Close that follows adds no entry to m_WrittenPieces, so an abandoned
  // piece is not listed as finished.
  writing_ = false;
  Backend().Release();
}

void TargetFile::DeleteContainer(const std::u16string& path) {
  if (m_nKind == kTargetOnlineObject) {
    DeleteOnlineObject(path);
  } else {
    DeleteFileW(path.c_str());
  }
}

uint64_t TargetFile::FreeSpace(const TargetJob& job) { return Backend().FreeSpace(job); }
