/*
 * Gathers an item's whole input in one growing buffer and deflates it in a single libdeflate call,
 * unless a stream made ahead from the same bytes is available. The compressor and both buffers are
 * kept between items until Release.
 */
#include "container/item_deflater.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <new>

ItemDeflater::~ItemDeflater() { Release(); }

void ItemDeflater::Release() {
  if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
  compressor_ = nullptr;
  input_.reset();
  output_.reset();
  input_capacity_ = output_capacity_ = collected_ = 0;
}

// Only the first `keep` bytes survive a move, and a failed allocation leaves the old buffer
// intact. Needing 200000 bytes from empty gives 262144.
bool ItemDeflater::Grow(std::unique_ptr<uint8_t[]>& buffer, size_t* capacity, size_t needed,
                        size_t keep) {
  if (needed <= *capacity) return true;
  // Doubling from 64 KiB keeps the copies few; the buffer is left
  // uninitialised so that only pages an item really used count.
  size_t size = std::max<size_t>(*capacity, 65536);
  while (size < needed) size *= 2;
  std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[size]);
  if (!bigger) return false;
  if (keep > 0) std::memcpy(bigger.get(), buffer.get(), keep);
  buffer = std::move(bigger);
  *capacity = size;
  return true;
}

bool ItemDeflater::Collect(const uint8_t* data, size_t length) {
  // Subtracting keeps the check from overflowing, as `collected_` never exceeds `limit_` here. A
  // refusal leaves the collected bytes unchanged.
  if (length > limit_ - collected_) return false;
  if (!Grow(input_, &input_capacity_, std::min(limit_, collected_ + length), collected_)) {
    return false;
  }
  if (length > 0) std::memcpy(input_.get() + collected_, data, length);
  collected_ += length;
  return true;
}

int32_t ItemDeflater::Compress(const uint8_t** out, size_t* out_length) {
  *out = nullptr;
  *out_length = 0;
  static const uint8_t kNothing = 0;  // an empty item may have no buffer yet
  const uint8_t* input = input_ ? input_.get() : &kNothing;
  // On a hit, `*out` belongs to `ahead_` and lasts only until its next call.
  if (ahead_ != nullptr && ahead_->Take(input, collected_, out, out_length)) return 0;
  if (compressor_ == nullptr) {
    compressor_ = libdeflate_alloc_compressor(kLevel);
    if (compressor_ == nullptr) return -1;
  }
  const size_t bound = libdeflate_deflate_compress_bound(compressor_, collected_);
  // Nothing is kept, since old output is overwritten.
  if (!Grow(output_, &output_capacity_, bound, 0)) return -1;
  const size_t written =
      libdeflate_deflate_compress(compressor_, input, collected_, output_.get(), output_capacity_);
  if (written == 0) return -1;  // cannot happen with a buffer of the bound
  *out = output_.get();
  *out_length = written;
  return 0;
}
