// A container piece opened for reading by its Linux path, as the byte
// channel of the trailer readers (PieceInput) and for positioned reads of
// portions. Checking a backup, rebuilding its catalog and browsing it read
// pieces that lie in a local folder, so they are read with pread directly,
// in large reads, without the destination kinds of the target file.
//
// Failures are the errno of the failed call, kept in error(); the
// PieceInput calls return ERROR_SEEK (25) or ERROR_READ_FAULT (30) for them.
#ifndef KESTRUN_RECOVERY_PIECE_FILE_H_
#define KESTRUN_RECOVERY_PIECE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "container/piece_io.h"

class PieceFile : public PieceInput {
 public:
  PieceFile() = default;
  ~PieceFile() override;
  PieceFile(const PieceFile&) = delete;
  PieceFile& operator=(const PieceFile&) = delete;

  // Opens the regular file at `linux_path` read-only (a link is not
  // followed at its last component). False with error() set.
  bool Open(const std::string& linux_path);
  void Close();
  bool is_open() const { return fd_ >= 0; }
  uint64_t size() const { return size_; }
  const std::string& path() const { return path_; }
  int error() const { return error_; }

  int32_t Seek(int64_t offset, int32_t method) override;
  int32_t Read(void* buffer, uint32_t count, uint32_t* read) override;

  // Reads up to `count` bytes at `offset`; `*read` gets how many came (fewer
  // only at the end of the file). False with error() set.
  bool ReadAt(uint64_t offset, void* buffer, size_t count, size_t* read);

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
  int error_ = 0;
  std::string path_;
};

#endif  // KESTRUN_RECOVERY_PIECE_FILE_H_
