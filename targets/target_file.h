// TargetFile: the one container file (or container piece) open on the job's
// destination, whatever kind of destination that is. Every byte a backup
// writes and a restore reads from a destination passes through it.
//
// Kinds: 1 local file and 2 external-disk file (identical: the ordinary file
// functions, for network shares and removable drives too), 3 a file inside
// the disc being burnt, 4 an online-storage object, 5 a file on a remote
// agent. A backup fixes the kind once, from the job definition's target kind;
// a restore takes it from each catalog row before it opens that row's piece.
//
// The path of the current container file is the targets' container path
// (TargetState::m_strContainerPath): the destination folder, ending in a
// backslash, and the file name. For a restore it is the container being read,
// set by the restore driver before OpenForRead.
//
// Every operation returns 0 or a non-zero code and writes one job-log row
// where it fails (message, system-error flag, code, job kind, level 3).
// Where a Win32 call failed on a local or agent file, the job's
// system-error flag is set too; every failed Write sets the job's stop
// flag. Release never fails; Close fails only when its rename does, or,
// online, when the upload cannot be finished (nothing was stored). Nothing
// is retried except the one identity retry of a failed local create or open.
//
// The work of each kind is done by its backend (targets/target_backend.h):
// LocalTarget (kinds 1, 2, and reading a finished disc), DiscTarget (3),
// OnlineTarget (4) and AgentTarget (5); their headers give each kind's codes
// and rows. The target file holds one backend of every kind for its whole
// life and works through the one of m_nKind, so a restore may change the kind
// from row to row while the agent session stays where the logon put it.
//
// State: nothing open (no local handle, no online object, no agent file, no
// disc file) before CreateForWrite / OpenForRead and after Close / Release.
#ifndef KESTRUN_TARGETS_TARGET_FILE_H_
#define KESTRUN_TARGETS_TARGET_FILE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "include/kestrun.h"
#include "platform/win_types.h"
#include "targets/target_backend.h"

class AgentTarget;
class DiscTarget;
class LocalTarget;
class OnlineTarget;
struct TargetJob;

// The target kind of a job file's media type number: 3 external disk, 5 disc,
// 6 online storage, 7 agent; every other number is a local file.
int32_t TargetKindForMediaType(int32_t media_type);

class TargetFile {
 public:
  TargetFile();
  // Releases whatever is still open, without logging.
  ~TargetFile();
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  // Creates (replacing) the container file for writing and zeroes
  // m_dwlFileWritten. Kinds 1, 2: 8201 when the create fails under both
  // identities; 3: the disc library's code; 4: 8201; 5: 8201.
  int32_t CreateForWrite(const TargetJob& job);

  // Opens the container at the job's path for reading. Kinds 1, 2, 3: the
  // Win32 error when the open fails under both identities; 4: the online
  // client's code; 5: the Win32 error. Edition 2, kinds 1, 2, 3: a piece
  // that is not there (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND) is
  // reported to the host (kind 2, code 5, the path as text, no reply area)
  // and opened again on a 0 answer; another answer is logged as "User
  // Canceled." and returned.
  int32_t OpenForRead(const TargetJob& job);

  // Moves the position. `reading` is true on the restore side; on a disc
  // being written a seek does nothing and succeeds. 8202 on failure (kind 4:
  // the online client's code).
  int32_t Seek(const TargetJob& job, int64_t offset, DWORD method, bool reading);

  // Reads up to `count` bytes; `read` receives the number read. The Win32
  // error on failure (kind 4: the online client's code).
  int32_t Read(const TargetJob& job, void* buffer, DWORD count, DWORD* read);

  // Writes `count` bytes (kinds 1, 2 through the piece's write buffer, see
  // local_target.h). m_dwlFileWritten grows by `count` whatever the
  // outcome; a write of 0 bytes succeeds and changes nothing else. Kinds 1,
  // 2: the Win32 error, but 4098 for ERROR_NOT_READY and ERROR_FILE_NOT_FOUND
  // (a removed device; the job's system-error flag is then cleared).
  int32_t Write(const TargetJob& job, const void* buffer, DWORD count, DWORD* written);

  // Hands what a local piece's write buffer holds to the file (kinds 1, 2;
  // the other kinds write at once). 0, or the code and row of a failed
  // Write; the job's stop flag is set then.
  int32_t WriteOutHeld(const TargetJob& job);

  // Zeroes m_dwlFileWritten, closes whatever is open and, when `new_name` is
  // given, renames the file to it (replacing an existing file). A disc file
  // is closed under its final name relative to the disc root, and the disc
  // total written is logged. A local file created for writing is flushed to
  // its device first, and once closed it is listed in the targets'
  // m_WrittenPieces under its final path with the bytes written. 0; the
  // error of a failed flush ("Write file error."); or the error of a rename
  // that failed ("Rename file error." is logged): the file then still has
  // the working name that the next piece would overwrite, so a caller that
  // renames must stop. Online, a failed finish of the upload is logged
  // ("Write file to S3 error.") and returned: the object was not stored.
  int32_t Close(const TargetJob& job, const std::u16string* new_name);

  // Closes whatever is open without renaming and without logging.
  void Release();

  // Deletes the finished container `path` of the current kind (a backup
  // that recorded nothing keeps no container): the local file, or the online
  // object of its file name. Failures are not reported.
  void DeleteContainer(const std::u16string& path);

  // Bytes that may still be written to the destination of the job's
  // path. Kinds 1, 2 also measure the volume's capacity into
  // m_dwlTotalDiskFreeSize and set the warning level; see local_target.h.
  uint64_t FreeSpace(const TargetJob& job);

  // Whether a local file (kinds 1, 2, or a disc being read) is open.
  bool HasLocalHandle() const;
  // Bytes written to a local piece (kinds 1, 2) that its buffer still holds;
  // they take room on the volume once written out.
  uint64_t HeldBytes() const;
  // Whether a file inside the disc being burnt is open.
  bool DiscFileOpen() const;
  // The online backend: its object is also used by the catalog copy.
  OnlineTarget& Online() { return *online_; }
  // The agent backend: its session is made and ended by the agent logon,
  // its file handle is also used by the catalog copy.
  AgentTarget& Agent() { return *agent_; }

  // The destination kind (TargetKind); picks the backend of every operation.
  int32_t m_nKind = kTargetLocalFile;
  // The file name alone: the name inside a disc image, the object name online.
  std::u16string m_strFileName;
  // Bytes handed to Write since the file was created.
  uint64_t m_dwlFileWritten = 0;

 private:
  TargetBackend& Backend();

  // Whether the open file was created for writing by CreateForWrite.
  bool writing_ = false;

  std::unique_ptr<LocalTarget> local_;
  std::unique_ptr<DiscTarget> disc_;  // reads through local_
  std::unique_ptr<OnlineTarget> online_;
  std::unique_ptr<AgentTarget> agent_;
};

#endif  // KESTRUN_TARGETS_TARGET_FILE_H_
