// Test fixtures: a piece file in a fresh temporary folder, written and read
// through the PieceOutput and PieceInput calls with plain POSIX I/O.
#ifndef KESTRUN_CONTAINER_PIECE_FILE_FOR_TEST_H_
#define KESTRUN_CONTAINER_PIECE_FILE_FOR_TEST_H_

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "container/piece_io.h"
#include "platform/win_error.h"
#include "tests/support/temp_folder.h"

using kestrun_test::TempFolder;

// One descriptor serves both interfaces, so reads and writes share a single file position. If
// opening fails, ok() is false. The destructor closes the descriptor.
class PieceFile : public PieceOutput, public PieceInput {
 public:
  // Opens `path` for reading and writing, creating it when `create`.
  PieceFile(const std::string& path, bool create)
      : fd_(open(path.c_str(), create ? (O_RDWR | O_CREAT | O_TRUNC) : O_RDWR, 0600)) {}
  ~PieceFile() override {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  int32_t Write(const void* data, uint32_t count) override {
    ++writes_;
    // Only the chosen call fails, and it writes nothing; later calls go through again. Zero, the
    // default, turns this off.
    if (fail_write_ != 0 && writes_ == fail_write_) return static_cast<int32_t>(ERROR_DISK_FULL);
    const char* p = static_cast<const char*>(data);
    // write() may take fewer bytes than asked, so the loop goes on with the rest.
    while (count > 0) {
      ssize_t n = write(fd_, p, count);
      if (n < 0) return static_cast<int32_t>(Win32ErrorFromErrno(errno));
      p += n;
      count -= static_cast<uint32_t>(n);
    }
    return 0;
  }
  int32_t Seek(int64_t offset, int32_t method) override {
    // Methods 0, 1 and 2 count from the start, the current position and the end.
    int whence = method == 0 ? SEEK_SET : method == 1 ? SEEK_CUR : SEEK_END;
    if (lseek(fd_, offset, whence) < 0) return 8202;
    return 0;
  }
  int32_t Read(void* buffer, uint32_t count, uint32_t* read_count) override {
    // A single read() call, so fewer bytes than asked may come back. At the end of the file the
    // result is 0 with a count of 0, which callers must check.
    ssize_t n = read(fd_, buffer, count);
    if (n < 0) return static_cast<int32_t>(Win32ErrorFromErrno(errno));
    *read_count = static_cast<uint32_t>(n);
    return 0;
  }

  // Makes the `n`th write (counting from 1) fail with ERROR_DISK_FULL.
  void FailWrite(int n) { fail_write_ = n; }

 private:
  int fd_;
  int writes_ = 0;
  int fail_write_ = 0;
};

// Gives an empty vector when the file cannot be opened.
inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Truncation matters when a test writes the same path again with fewer bytes.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

#endif  // KESTRUN_CONTAINER_PIECE_FILE_FOR_TEST_H_
