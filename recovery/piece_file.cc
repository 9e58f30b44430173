/*
 * Reads a regular file through a descriptor it owns, either from a kept position (Seek, then Read)
 * or at a given offset (ReadAt). Read is built on ReadAt and moves the position only on success;
 * ReadAt itself leaves the position alone.
 */
#include "recovery/piece_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win_error.h"

PieceFile::~PieceFile() { Close(); }

bool PieceFile::Open(const std::string& linux_path) {
  Close();
  path_ = linux_path;
  // O_NONBLOCK keeps the opening of a FIFO from waiting for a writer, so that the file type test
  // below is reached; O_NOFOLLOW makes a link as the last path part fail.
  fd_ = open(linux_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd_ < 0) {
    error_ = errno;
    return false;
  }
  struct stat info {};
  if (fstat(fd_, &info) != 0) {
    error_ = errno;
    Close();
    return false;
  }
  if (!S_ISREG(info.st_mode)) {  // a folder, a FIFO or a device named like a piece
    error_ = EINVAL;
    Close();
    return false;
  }
  size_ = static_cast<uint64_t>(info.st_size);
  position_ = 0;
  error_ = 0;
  return true;
}

void PieceFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  size_ = 0;
  position_ = 0;
}

int32_t PieceFile::Seek(int64_t offset, int32_t method) {
  int64_t base = 0;
  if (method == 1) base = static_cast<int64_t>(position_);
  if (method == 2) base = static_cast<int64_t>(size_);
  const int64_t target = base + offset;
  if (target < 0) {
    error_ = EINVAL;
    return static_cast<int32_t>(ERROR_SEEK);
  }
  position_ = static_cast<uint64_t>(target);
  return 0;
}

int32_t PieceFile::Read(void* buffer, uint32_t count, uint32_t* read) {
  size_t got = 0;
  if (!ReadAt(position_, buffer, count, &got)) {
    *read = 0;
    return static_cast<int32_t>(ERROR_READ_FAULT);
  }
  position_ += got;
  *read = static_cast<uint32_t>(got);
  return 0;
}

bool PieceFile::ReadAt(uint64_t offset, void* buffer, size_t count, size_t* read) {
  *read = 0;
  auto* bytes = static_cast<uint8_t*>(buffer);
  // pread may give less than asked, so the loop runs until the count is met or the file ends. A
  // short count at the end is still success, which callers must check.
  while (*read < count) {
    const ssize_t got = pread(fd_, bytes + *read, count - *read,
                              static_cast<off_t>(offset + *read));
    if (got < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    if (got == 0) break;
    *read += static_cast<size_t>(got);
  }
  return true;
}
