// AgentTarget: the backend of kind 5, a file on a remote backup agent
// through the agent client (components/farlink). The session is made by the
// backup's agent logon (targets/agent_session.h) or the restore's
// (restore/agent_connection.cc) and kept here, across changes of the target
// file's kind, until that logon ends it; this backend only opens, uses and
// closes files within it.
//
// Codes and rows (see targets/target_backend.h for the contract); every
// failure sets the system-error flag and logs the thread's last error:
// - CreateForWrite: 8201 after "Create file to agent error."; OpenForRead:
//   the error after the same row (restore side).
// - Seek: 8202 after "Seek file from agent error."; Read: the error after
//   "Read file from agent error."; Write: the error after "Write file to
//   agent error.".
// - Close closes the file, which sends the bytes the agent client still
//   holds back: for a file being written a failure there is the error after
//   "Write file to agent error." (and the job's stop flag). It then renames
//   with the agent's move; the error after ReportRenameFailure.
// - FreeSpace: the free bytes of the volume of the job's path (its root up
//   to the first backslash); 0 when the agent cannot tell.
#ifndef KESTRUN_TARGETS_AGENT_TARGET_H_
#define KESTRUN_TARGETS_AGENT_TARGET_H_

#include "components/farlink/farlink.h"
#include "targets/target_backend.h"

class AgentTarget : public TargetBackend {
 public:
  AgentTarget() = default;
  ~AgentTarget() override;
  AgentTarget(const AgentTarget&) = delete;
  AgentTarget& operator=(const AgentTarget&) = delete;

  int32_t CreateForWrite(const TargetJob& job, const std::u16string& file_name) override;
  int32_t OpenForRead(const TargetJob& job, const std::u16string& file_name) override;
  int32_t Seek(const TargetJob& job, int64_t offset, DWORD method, bool reading) override;
  int32_t Read(const TargetJob& job, void* buffer, DWORD count, DWORD* read) override;
  int32_t Write(const TargetJob& job, const uint8_t* data, DWORD count, DWORD* written) override;
  int32_t Close(const TargetJob& job, const std::u16string* new_name) override;
  void Release() override;
  uint64_t FreeSpace(const TargetJob& job) override;

  // The agent session, 0 for none; set and ended by the agent logon.
  AGENT_SESSION& session() { return session_; }
  // The open file, 0 for none. The catalog copy writes through this field
  // too, so that a job that stops during the copy still closes it.
  AGENT_HANDLE& file() { return file_; }

 private:
  AGENT_SESSION session_ = 0;
  AGENT_HANDLE file_ = 0;
  bool writing_ = false;  // the open file was created for writing
};

#endif  // KESTRUN_TARGETS_AGENT_TARGET_H_
