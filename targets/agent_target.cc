/*
 * Reads and writes a job's container as a file on a remote agent, turning the results of the agent
 * client's calls into return codes, log rows and job flags. The session must be set before an
 * open; opening stores the handle and whether it is for writing, and seek, read and write then act
 * on that one handle. Closing can still reveal a failed write, so that is settled before any
 * rename.
 */
#include "targets/agent_target.h"

#include "platform/win_error.h"
#include "targets/component_calls.h"
#include "targets/target_job.h"

namespace {

// The volume root of a job path: up to and including its first backslash.
std::u16string VolumeRoot(const std::u16string& path) {
  // "D:\backup\a.KBF" gives "D:\"; a path without a backslash comes back whole.
  size_t slash = path.find(u'\\');
  return slash == std::u16string::npos ? path : path.substr(0, slash + 1);
}

// Sets the system-error flag and logs the thread's last error; returns it.
int32_t ReportAgentFailure(const TargetJob& job, JobKind side, const char16_t* message) {
  // Read first, because the channel calls below may change the thread's last error.
  const auto error = static_cast<int32_t>(GetLastError());
  job.channel.SetSystemError(true);
  job.channel.WriteLog(1, error, side, kLogLevelError, message);
  return error;
}

}  // namespace

AgentTarget::~AgentTarget() { Release(); }

int32_t AgentTarget::CreateForWrite(const TargetJob& job, const std::u16string&) {
  Release();
  file_ = AgentOpenForWrite(session_, job.m_Target.m_strContainerPath.c_str());
  writing_ = true;
  if (file_ == 0) {
    ReportAgentFailure(job, kJobKindBackup, u"Create file to agent error.");
    return kResultCannotOpen;
  }
  return 0;
}

int32_t AgentTarget::OpenForRead(const TargetJob& job, const std::u16string&) {
  Release();
  file_ = AgentOpenForRead(session_, job.m_Target.m_strContainerPath.c_str());
  writing_ = false;
  if (file_ == 0) return ReportAgentFailure(job, kJobKindRestore, u"Create file to agent error.");
  return 0;
}

int32_t AgentTarget::Seek(const TargetJob& job, int64_t offset, DWORD method, bool reading) {
  // The client takes the offset in two halves: 5,000,000,000 becomes high 1 and low 705,032,704. A
  // negative offset keeps its sign in the high half.
  const auto low = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
  const auto high = static_cast<LONG>(offset >> 32);
  LARGE_INTEGER new_position{};
  if (!AgentSetFilePointerEx(file_, low, high, &new_position, method)) {
    ReportAgentFailure(job, reading ? kJobKindRestore : kJobKindBackup,
                       u"Seek file from agent error.");
    return kResultSeekOrPieceList;
  }
  return 0;
}

int32_t AgentTarget::Read(const TargetJob& job, void* buffer, DWORD count, DWORD* read) {
  if (!AgentReadFile(file_, buffer, count, read)) {
    return ReportAgentFailure(job, kJobKindRestore, u"Read file from agent error.");
  }
  return 0;
}

int32_t AgentTarget::Write(const TargetJob& job, const uint8_t* data, DWORD count,
                           DWORD* written) {
  if (!AgentWriteFile(file_, data, count, written)) {
    return ReportAgentFailure(job, kJobKindBackup, u"Write file to agent error.");
  }
  return 0;
}

int32_t AgentTarget::Close(const TargetJob& job, const std::u16string* new_name) {
  if (file_ == 0) return 0;
  // The agent client sends the last written bytes as the file closes: a
  // failure there is a failed write.
  const BOOL closed = AgentCloseHandle(session_, file_);
  // Cleared even when the close failed, so that a later Release does not close the same handle
  // twice.
  file_ = 0;
  // Returning here skips the rename, so an incomplete container does not get its new name. A
  // failed close after reading is no error and goes on to the rename.
  if (!closed && writing_) {
    job.channel.RequestStop();
    return ReportAgentFailure(job, kJobKindBackup, u"Write file to agent error.");
  }
  if (new_name == nullptr ||
      AgentMoveFile(session_, job.m_Target.m_strContainerPath.c_str(), new_name->c_str())) {
    return 0;
  }
  const auto error = static_cast<int32_t>(GetLastError());
  ReportRenameFailure(job, error, true);
  return error;
}

void AgentTarget::Release() {
  // The outcome is dropped here; a caller that must know whether the last bytes arrived uses
  // Close.
  if (file_ != 0) AgentCloseHandle(session_, file_);
  file_ = 0;
}

uint64_t AgentTarget::FreeSpace(const TargetJob& job) {
  return AgentFreeBytes(session_, VolumeRoot(job.m_Target.m_strContainerPath).c_str());
}
