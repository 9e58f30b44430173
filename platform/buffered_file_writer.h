// BufferedFileWriter: writes to one open file handle collected in memory and
// handed to the file in large writes, so that many small writes (a piece's
// trailer entries, the chunks of small files) cost one system call per
// buffer instead of one each.
//
// Write does at the call every check WriteFile makes (the handle, the
// access, and the fault seam's "WriteFile" rules), so a write the file would
// refuse fails there, as WriteFile does. The bytes go to the file when the
// buffer cannot take them, or at Flush; a failure to hand held bytes to the
// file fails the call that flushed them (Write or Flush) with the error
// WriteFile would have given, and the bytes held are dropped. The write-out
// consults the fault seam under "BufferedFileWriter::Flush". A write of
// kDirectBytes or more is not copied: what is held goes first, then the
// write itself, so a large write fails at its own call as WriteFile would.
// The file's bytes are the same as with one WriteFile per Write.
//
// The owner flushes before anything that reads the file, asks its size or
// position, syncs or closes it.
#ifndef KESTRUN_PLATFORM_BUFFERED_FILE_WRITER_H_
#define KESTRUN_PLATFORM_BUFFERED_FILE_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/win_types.h"

class BufferedFileWriter {
 public:
  static constexpr size_t kDefaultCapacity = 1 << 20;
  static constexpr size_t kDirectBytes = 64 << 10;

  explicit BufferedFileWriter(size_t capacity = kDefaultCapacity);
  BufferedFileWriter(const BufferedFileWriter&) = delete;
  BufferedFileWriter& operator=(const BufferedFileWriter&) = delete;

  // Collects for `file` from now on; what was held for another file is
  // dropped. The buffer is allocated at the first Attach.
  void Attach(HANDLE file);
  // Drops what is held and forgets the file.
  void Detach();

  // Takes `count` bytes for the file; `*written` gets `count` once they are
  // taken, 0 on failure. FALSE with the last error as described above.
  BOOL Write(const void* data, DWORD count, DWORD* written);
  // Hands what is held to the file. TRUE when nothing is held.
  BOOL Flush();

  // Bytes taken and not yet handed to the file.
  size_t Pending() const { return used_; }

 private:
  // Hands `count` bytes to the file under the flush's fault rules.
  BOOL WriteOut(const void* data, size_t count);

  size_t capacity_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t used_ = 0;
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

#endif  // KESTRUN_PLATFORM_BUFFERED_FILE_WRITER_H_
