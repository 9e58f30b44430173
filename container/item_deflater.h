// ItemDeflater: deflates a whole item in one call with libdeflate at level 6
// when its input fits a bounded buffer.
//
// The result is one raw deflate stream (no zlib header or trailer), the same
// format the streaming deflater of ZlibStream writes, so zlib's inflate
// reads it unchanged; only the compressor differs. An item's input passes
// are collected with Collect() until the item ends (then Compress() makes
// its stream) or would pass the limit (Collect() then takes nothing and the
// caller goes on with streaming deflate over Collected() and the rest).
//
// Memory: the input buffer grows to at most `limit` bytes, the output buffer
// to the compressor's bound for that size; both are kept across items of a
// job and given back by Release(). Pages are never touched beyond what the
// largest item so far has used.
//
// With a look-ahead (SetAhead), Compress() first asks it for a stream made
// ahead from exactly the collected bytes and deflates only when it has none.
#ifndef KESTRUN_CONTAINER_ITEM_DEFLATER_H_
#define KESTRUN_CONTAINER_ITEM_DEFLATER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "container/deflate_ahead.h"

struct libdeflate_compressor;

class ItemDeflater {
 public:
  // A file of up to 16 MiB with the headers of its backup stream: one call
  // is about half the time of streaming at any size, so the limit is set by
  // the memory the two buffers may take (about twice the limit).
  // (doc/container-format.md, "Compressed streams")
  static constexpr size_t kDefaultLimit = (size_t{16} << 20) + (size_t{64} << 10);
  static constexpr int kLevel = 6;

  explicit ItemDeflater(size_t limit = kDefaultLimit) : limit_(limit) {}
  ~ItemDeflater();
  ItemDeflater(const ItemDeflater&) = delete;
  ItemDeflater& operator=(const ItemDeflater&) = delete;

  size_t limit() const { return limit_; }

  // Starts a new item: nothing collected.
  void Clear() { collected_ = 0; }

  // Appends one pass of the item's input. False, with nothing taken, when
  // the item would pass the limit or the buffer cannot grow.
  bool Collect(const uint8_t* data, size_t length);

  const uint8_t* collected_data() const { return input_.get(); }
  size_t collected() const { return collected_; }

  // Deflates everything collected into one raw deflate stream, handed out
  // through `out` until the next call. 0; -1 when the compressor or its
  // output buffer cannot be had.
  int32_t Compress(const uint8_t** out, size_t* out_length);

  // The look-ahead Compress() asks first; null for none. Not owned.
  void SetAhead(DeflateAhead* ahead) { ahead_ = ahead; }

  // Frees the buffers and the compressor (the job end).
  void Release();

 private:
  static bool Grow(std::unique_ptr<uint8_t[]>& buffer, size_t* capacity, size_t needed,
                   size_t keep);

  const size_t limit_;
  DeflateAhead* ahead_ = nullptr;
  libdeflate_compressor* compressor_ = nullptr;
  std::unique_ptr<uint8_t[]> input_;
  size_t input_capacity_ = 0;
  size_t collected_ = 0;
  std::unique_ptr<uint8_t[]> output_;
  size_t output_capacity_ = 0;
};

#endif  // KESTRUN_CONTAINER_ITEM_DEFLATER_H_
