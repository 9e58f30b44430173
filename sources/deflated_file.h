// DeflatedFile: one file's backup stream, read whole and deflated in one call,
// as a look-ahead worker makes it (deflate_ahead_pool.h).
//
// Read() opens the file by its engine path with
// CBackupFile::OpenForBackupWithoutSnapshot (a locked file is left to the job
// thread, which makes the snapshot when it comes to it), reads its backup
// stream to the end exactly as the data pump does, and deflates it with the
// given compressor into one raw deflate stream. It keeps both the input and
// the stream. It gives up (false, nothing kept) when the file cannot be
// opened (a locked one included), would be read raw (an encrypted file),
// fails to read, or its stream holds more than `capacity` bytes.
#ifndef KESTRUN_SOURCES_DEFLATED_FILE_H_
#define KESTRUN_SOURCES_DEFLATED_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

struct libdeflate_compressor;

class DeflatedFile {
 public:
  // The most memory Read() with `capacity` takes: the input and
  // libdeflate's bound on the stream of that much input for any compressor.
  static size_t MemoryBound(size_t capacity);

  bool Read(std::u16string_view path, size_t capacity, libdeflate_compressor* compressor);

  const uint8_t* input() const { return input_.get(); }
  size_t input_length() const { return input_length_; }
  const uint8_t* stream() const { return stream_.get(); }
  size_t stream_length() const { return stream_length_; }

 private:
  bool ReadStream(std::u16string_view path, size_t capacity);
  bool Deflate(libdeflate_compressor* compressor);

  std::unique_ptr<uint8_t[]> input_;
  size_t input_length_ = 0;
  std::unique_ptr<uint8_t[]> stream_;
  size_t stream_length_ = 0;
};

#endif  // KESTRUN_SOURCES_DEFLATED_FILE_H_
