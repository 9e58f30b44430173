#include "sources/deflated_file.h"

#include <libdeflate.h>

#include <algorithm>
#include <new>

#include "container/stored_stream.h"
#include "system/backup_file.h"

size_t DeflatedFile::MemoryBound(size_t capacity) {
  return std::max<size_t>(capacity, 1) + libdeflate_deflate_compress_bound(nullptr, capacity);
}

bool DeflatedFile::ReadStream(std::u16string_view path, size_t capacity) {
  CBackupFile file;
  if (file.OpenForBackupWithoutSnapshot(path) != 0 || file.IsRaw()) return false;
  // Left uninitialised: only the pages the stream fills count.
  input_.reset(new (std::nothrow) uint8_t[std::max<size_t>(capacity, 1)]);
  if (!input_) return false;
  // The same pass size as the data pump's; the stream's bytes do not depend
  // on it, only the number of calls does.
  for (;;) {
    const size_t room = capacity - input_length_;
    if (room == 0) {
      // Full: the stream must end here, or it is more than was reserved.
      uint8_t probe = 0;
      return file.ReadStream(&probe, 1) == 0;
    }
    const int32_t count = file.ReadStream(input_.get() + input_length_,
                                          static_cast<uint32_t>(std::min(room, kWorkBufferSize)));
    if (count < 0) return false;
    if (count == 0) return true;
    input_length_ += static_cast<size_t>(count);
  }
}

bool DeflatedFile::Deflate(libdeflate_compressor* compressor) {
  const size_t bound = libdeflate_deflate_compress_bound(compressor, input_length_);
  stream_.reset(new (std::nothrow) uint8_t[bound]);
  if (!stream_) return false;
  static const uint8_t kNothing = 0;  // an empty stream has no input bytes
  const uint8_t* input = input_length_ > 0 ? input_.get() : &kNothing;
  stream_length_ = libdeflate_deflate_compress(compressor, input, input_length_, stream_.get(), bound);
  return stream_length_ != 0;
}

bool DeflatedFile::Read(std::u16string_view path, size_t capacity,
                        libdeflate_compressor* compressor) {
  const bool made = ReadStream(path, capacity) && Deflate(compressor);
  if (!made) {
    input_.reset();
    stream_.reset();
    input_length_ = stream_length_ = 0;
  }
  return made;
}
