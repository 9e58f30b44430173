// DiscTarget: the backend of kind 3, a file inside the disc being burnt
// through the disc file library (components/kilnor). A finished disc is
// read back as an ordinary file of the drive it is mounted as: opening,
// seeking while reading and reading go to the local backend given at
// construction, which kinds 1 and 2 use too.
//
// Codes and rows (see targets/target_backend.h for the contract), none with
// the system-error flag:
// - CreateForWrite zeroes the shared write counters whatever the outcome;
//   the library's code after "Create file to cd/dvd error.".
// - Seek while writing does nothing and succeeds: a disc file being burnt is
//   written in order only.
// - Write goes to the disc in slices of at most kDiscSliceBytes; the
//   library's code after "Write file to cd/dvd error." and the total written.
//   The total is also logged ("Total write size: N", level 0) whenever it
//   has more than doubled since last logged.
// - Close closes the disc file under its final name relative to the disc
//   root ("X:\" cut off), logs the total written and closes the local file.
//   A disc file is never renamed afterwards, so Close never fails.
// - Release closes only the local file; the disc file stays open in the
//   burning session.
// - FreeSpace: the inserted disc's free bytes; 0 when it cannot be read.
#ifndef KESTRUN_TARGETS_DISC_TARGET_H_
#define KESTRUN_TARGETS_DISC_TARGET_H_

#include "targets/target_backend.h"

class LocalTarget;

class DiscTarget : public TargetBackend {
 public:
  // `reader` must outlive this object.
  explicit DiscTarget(LocalTarget& reader) : reader_(reader) {}
  DiscTarget(const DiscTarget&) = delete;
  DiscTarget& operator=(const DiscTarget&) = delete;

  int32_t CreateForWrite(const TargetJob& job, const std::u16string& file_name) override;
  int32_t OpenForRead(const TargetJob& job, const std::u16string& file_name) override;
  int32_t Seek(const TargetJob& job, int64_t offset, DWORD method, bool reading) override;
  int32_t Read(const TargetJob& job, void* buffer, DWORD count, DWORD* read) override;
  int32_t Write(const TargetJob& job, const uint8_t* data, DWORD count, DWORD* written) override;
  int32_t Close(const TargetJob& job, const std::u16string* new_name) override;
  void Release() override;
  uint64_t FreeSpace(const TargetJob& job) override;

  bool FileOpen() const { return file_open_; }

 private:
  LocalTarget& reader_;
  bool file_open_ = false;
};

// The two disc counters are shared by every job of the process: the bytes
// written to disc files since the last disc file was created, and the total
// last logged.
struct DiscWriteCounters {
  uint64_t total_written = 0;
  uint64_t total_reported = 0;
};
DiscWriteCounters& SharedDiscWriteCounters();

#endif  // KESTRUN_TARGETS_DISC_TARGET_H_
