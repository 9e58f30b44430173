/*
 * Runs one raw deflate or inflate stream over an output buffer it owns. Callers set *more to false
 * for new input; when a call returns it true, they take the output and call again with it still
 * true, and zlib goes on with the input it already holds. Input must stay in place until then, and
 * handed-out output is good only until the next call. Init allocates the buffer, Reset reuses it
 * for the next item, and End frees the zlib state.
 */
#include "container/zlib_stream.h"

#include <cstdio>
#include <new>

#include "include/kestrun.h"

namespace {

constexpr int32_t kErrorNotInitialised = 6;
constexpr int32_t kErrorNoMemory = 8;

}  // namespace

ZlibStream::~ZlibStream() { End(); }

void ZlibStream::End() {
  // The flag makes repeated calls harmless. The buffer is kept, so Reset can start again without
  // allocating it.
  if (!initialised_) return;
  if (mode_ == Mode::kDeflate) {
    deflateEnd(&stream_);
  } else {
    inflateEnd(&stream_);
  }
  initialised_ = false;
}

int32_t ZlibStream::Fail(int zlib_result) {
  last_ = zlib_result;
  error_ = kResultCompressionWrapper;
  return zlib_result;
}

int32_t ZlibStream::Start(Mode mode) {
  // Clearing the struct leaves the allocator hooks null, which makes zlib use its own.
  stream_ = z_stream{};
  mode_ = mode;
  // Window bits of -15 mean a 32 KiB window and raw deflate data, with no header or checksum.
  int result = mode == Mode::kDeflate
                   ? deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8,
                                  Z_DEFAULT_STRATEGY)
                   : inflateInit2(&stream_, -15);
  last_ = result;
  if (result != Z_OK) {
    fputs("Init zlib failed /r/n\n", stderr);
    return Fail(result);
  }
  initialised_ = true;
  error_ = 0;
  handed_out_ = false;
  stream_.next_out = buffer_.data();
  stream_.avail_out = static_cast<uInt>(buffer_.size());
  return 0;
}

int32_t ZlibStream::Init(Mode mode) {
  End();
  try {
    std::vector<uint8_t>(mode == Mode::kDeflate ? kDeflateChunk : kInflateChunk).swap(buffer_);
  } catch (const std::bad_alloc&) {
    // An empty buffer sends the next Reset back through Init.
    buffer_.clear();
    error_ = kErrorNoMemory;
    return -1;
  }
  return Start(mode);
}

int32_t ZlibStream::Reset(Mode mode) {
  // The two modes use different buffer sizes, so a change of mode needs a full Init.
  if (buffer_.empty() || mode != mode_) return Init(mode);
  if (!initialised_) return Start(mode);
  // zlib's own reset ends the stream and starts a new one with the same
  // parameters, keeping its window and tables allocated: one allocation per
  // job instead of one per item.
  int result = mode == Mode::kDeflate ? deflateReset(&stream_) : inflateReset(&stream_);
  last_ = result;
  if (result != Z_OK) {
    End();
    return Start(mode);
  }
  error_ = 0;
  RewindOutput();
  return 0;
}

void ZlibStream::RewindOutput() {
  stream_.next_out = buffer_.data();
  stream_.avail_out = static_cast<uInt>(buffer_.size());
  handed_out_ = false;
}

void ZlibStream::HandOut(const uint8_t** out, size_t* out_length) {
  size_t filled = buffer_.size() - stream_.avail_out;
  // With nothing produced, the null pointer and zero length set by the caller stand.
  if (filled == 0) return;
  *out = buffer_.data();
  *out_length = filled;
  handed_out_ = true;
}

int32_t ZlibStream::Deflate(const uint8_t* data, size_t length, bool finish, const uint8_t** out,
                            size_t* out_length, bool* more) {
  *out = nullptr;
  *out_length = 0;
  if (!initialised_ || mode_ != Mode::kDeflate) {
    error_ = kErrorNotInitialised;
    *more = false;
    return -1;
  }
  // The rewind waits until this call because the caller was still reading the buffer after the
  // last one.
  if (handed_out_) RewindOutput();
  if (!*more) {
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = static_cast<uInt>(length);
  }
  int result = deflate(&stream_, finish ? Z_FINISH : Z_NO_FLUSH);
  last_ = result;
  if (finish) {
    if (result != Z_OK && result != Z_STREAM_END) {
      *more = false;
      return Fail(result);
    }
    HandOut(out, out_length);
    *more = result == Z_OK;
    return 0;
  }
  // It occurs when the buffer filled just as the input ran out: the repeated call then finds no
  // work, and *more becomes false.
  if (result != Z_OK && result != Z_BUF_ERROR) {  // Z_BUF_ERROR: nothing to do
    *more = false;
    return Fail(result);
  }
  // A partly filled buffer is held back for later calls, so only finishing gives a chunk shorter
  // than the buffer.
  if (stream_.avail_out == 0) {
    HandOut(out, out_length);
    *more = true;
  } else {
    *more = false;
  }
  return 0;
}

int32_t ZlibStream::Inflate(const uint8_t* data, size_t length, bool finish, const uint8_t** out,
                            size_t* out_length, bool* more) {
  *out = nullptr;
  *out_length = 0;
  if (!initialised_ || mode_ != Mode::kInflate) {
    error_ = kErrorNotInitialised;
    *more = false;
    return -1;
  }
  if (handed_out_) RewindOutput();
  if (!*more) {
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = static_cast<uInt>(length);
  }
  int result = inflate(&stream_, finish ? Z_FINISH : Z_NO_FLUSH);
  last_ = result;
  if (result == Z_STREAM_END) {
    // Everything the stream holds is in the buffer; input after it is ignored.
    HandOut(out, out_length);
    *more = false;
    return 0;
  }
  if (result != Z_OK && result != Z_BUF_ERROR) {
    *more = false;
    return Fail(result);
  }
  if (stream_.avail_out == 0) {
    HandOut(out, out_length);
    *more = true;
    return 0;
  }
  if (finish) {
    // Room left, input used up, and the stream has not ended: it was cut.
    *more = false;
    return Fail(Z_BUF_ERROR);
  }
  *more = false;
  // Output decoded so far stays in the buffer until it fills or the stream ends.
  return 0;
}
