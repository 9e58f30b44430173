/*
 * Small writes are appended to one buffer, while Flush and large writes both leave through
 * WriteOut, which looks up the handle again. Resetting used_ is all it takes to drop held bytes.
 */
#include "platform/buffered_file_writer.h"

#include <cstring>

#include "platform/handle_writes.h"

namespace {

constexpr const char* kFlushCall = "BufferedFileWriter::Flush";

}  // namespace

BufferedFileWriter::BufferedFileWriter(size_t capacity) : capacity_(capacity) {}

void BufferedFileWriter::Attach(HANDLE file) {
  if (buffer_ == nullptr) buffer_ = std::make_unique<uint8_t[]>(capacity_);
  used_ = 0;
  file_ = file;
}

void BufferedFileWriter::Detach() {
  used_ = 0;
  file_ = INVALID_HANDLE_VALUE;
}

BOOL BufferedFileWriter::WriteOut(const void* data, size_t count) {
  FileHandle* file = WritableHandle(file_, kFlushCall, static_cast<DWORD>(count));
  if (file == nullptr) return FALSE;
  return WriteToHandle(*file, data, static_cast<DWORD>(count), nullptr);
}

BOOL BufferedFileWriter::Write(const void* data, DWORD count, DWORD* written) {
  if (written != nullptr) *written = 0;
  if (WritableHandle(file_, "WriteFile", count) == nullptr) return FALSE;
  if (count == 0) return TRUE;
  const bool direct = count >= kDirectBytes || count >= capacity_;
  // With a capacity of 4096 and 4000 bytes held, 95 more fit but 97 flush first. After that the
  // copy has room, since a count of capacity_ or more goes direct.
  if ((direct || used_ + count > capacity_) && !Flush()) return FALSE;
  if (direct) {
    if (!WriteOut(data, count)) return FALSE;
  } else {
    std::memcpy(buffer_.get() + used_, data, count);
    used_ += count;
  }
  if (written != nullptr) *written = count;
  return TRUE;
}

BOOL BufferedFileWriter::Flush() {
  if (used_ == 0) return TRUE;
  const size_t count = used_;
  // Cleared before the write-out, so a failure leaves nothing that a later Flush would send again.
  used_ = 0;
  return WriteOut(buffer_.get(), count);
}
