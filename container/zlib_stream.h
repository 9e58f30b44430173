// ZlibStream: raw deflate or inflate of stored streams over one z_stream.
//
// Deflate: level -1, method 8, window bits -15 (no zlib header or
// trailer), memory level 8, strategy 0; output in 16,384-byte chunks.
// Inflate: window bits -15; output in 32,768-byte chunks.
//
// Calling pattern, the same for both directions: pass an input chunk with
// `*more` false, take the chunk handed back (`*out` null when there is none
// yet), and call again with the same arguments while `*more` comes back
// true; such calls take no new input and only give the output buffer back
// for reuse. Without `finish` output is handed out only when the buffer is
// full (or, inflating, when the stream ends); with `finish` the rest is
// drained.
//
// Results: 0; -1 with error() 6 when not initialised; a zlib code with
// error() 1359 when zlib fails. Inflating with `finish` when the input ends
// before the deflate stream does is such a failure (Z_BUF_ERROR): a cut
// stream never passes as complete. Bytes after the end of the deflate stream
// are ignored.
#ifndef KESTRUN_CONTAINER_ZLIB_STREAM_H_
#define KESTRUN_CONTAINER_ZLIB_STREAM_H_

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class ZlibStream {
 public:
  enum class Mode { kDeflate, kInflate };

  static constexpr size_t kDeflateChunk = 16384;
  static constexpr size_t kInflateChunk = 32768;

  ZlibStream() = default;
  ~ZlibStream();
  ZlibStream(const ZlibStream&) = delete;
  ZlibStream& operator=(const ZlibStream&) = delete;

  // Ends any earlier stream, reallocates the buffer and initialises zlib.
  // 0; -1 with error 8 when the buffer cannot be had; the zlib code with
  // error 1359 when zlib refuses.
  int32_t Init(Mode mode);

  // Ends the current stream and starts a new one on the existing buffer
  // (initialising first when needed). Same results as Init.
  int32_t Reset(Mode mode);

  int32_t Deflate(const uint8_t* data, size_t length, bool finish, const uint8_t** out,
                  size_t* out_length, bool* more);
  int32_t Inflate(const uint8_t* data, size_t length, bool finish, const uint8_t** out,
                  size_t* out_length, bool* more);

  int32_t error() const { return error_; }
  int last_zlib_result() const { return last_; }
  bool initialised() const { return initialised_; }
  Mode mode() const { return mode_; }

 private:
  void End();
  int32_t Start(Mode mode);
  int32_t Fail(int zlib_result);
  // Gives the whole buffer back to zlib after a chunk was handed out.
  void RewindOutput();
  void HandOut(const uint8_t** out, size_t* out_length);

  z_stream stream_{};
  Mode mode_ = Mode::kDeflate;
  bool initialised_ = false;
  bool handed_out_ = false;  // the buffer's contents went to the caller
  int32_t error_ = 0;
  int last_ = Z_OK;
  std::vector<uint8_t> buffer_;
};

#endif  // KESTRUN_CONTAINER_ZLIB_STREAM_H_
