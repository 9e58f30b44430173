/*
 * Turns an item's bytes into stored fragments and back. The encoder is driven as Start, Add for
 * each pass, then Finish; data runs through the deflater and the cipher, as far as each is
 * switched on, and leaves through Send, which keeps the CRC. The decoder runs the cipher first and
 * the inflater second, and needs Configure and StartItem before the first chunk. Both borrow the
 * zlib stream and the cipher by reference, so these must outlive them and hold one item's state at
 * a time.
 */
#include "container/stored_stream.h"

#include <algorithm>

#include "include/kestrun.h"
#include "container/stream_crc.h"

StoredStreamEncoder::StoredStreamEncoder(ZlibStream& deflater, ItemDeflater* whole,
                                         CipherState& cipher, std::vector<uint8_t>& output_buffer,
                                         FragmentOutput& out, bool compressed, bool encrypted)
    : deflater_(deflater),
      whole_(whole),
      cipher_(cipher),
      output_(output_buffer),
      out_(out),
      compressed_(compressed),
      encrypted_(encrypted) {}

int32_t StoredStreamEncoder::Start() {
  flags_ = kFragmentStart;
  crc_ = 0;
  compress_failed_ = false;
  collecting_ = false;
  if (encrypted_) cipher_.RestartStream();
  if (!compressed_) return 0;
  // The streaming deflater is left alone here; SwitchToStreaming resets it if the item turns out
  // to need it.
  if (whole_ != nullptr) {
    whole_->Clear();
    collecting_ = true;
    return 0;
  }
  int32_t result = deflater_.Reset(ZlibStream::Mode::kDeflate);
  if (result != 0) compress_failed_ = true;
  return result;
}

int32_t StoredStreamEncoder::Send(const uint8_t* data, size_t length, uint32_t flags) {
  // Extended before the call, so the CRC handed over includes this fragment. It covers the bytes
  // as stored, after compression and encryption.
  crc_ = ExtendStoredCrc(crc_, data, length);
  return out_.WriteFragment(data, static_cast<uint32_t>(length), flags, crc_);
}

int32_t StoredStreamEncoder::Emit(const uint8_t* data, size_t length, bool final,
                                  uint32_t flags) {
  if (!encrypted_) return Send(data, length, flags);
  size_t produced = 0;
  if (cipher_.Encrypt(data, length, final, output_.data(), output_.size(), &produced) != 0) {
    return kResultPumpFailure;  // no key or a buffer too small: a fault of this job's setup
  }
  // The cipher may have held everything back; the fragment is then sent with length 0.
  return Send(output_.data(), produced, flags);
}

int32_t StoredStreamEncoder::StreamDeflate(const uint8_t* data, size_t length) {
  bool more = false;
  // Deflate is called again with the same input until it reports no more output. A null chunk
  // means nothing is ready yet, and no fragment is sent.
  do {
    const uint8_t* chunk = nullptr;
    size_t chunk_length = 0;
    int32_t result = deflater_.Deflate(data, length, false, &chunk, &chunk_length, &more);
    if (result != 0) {
      compress_failed_ = true;
      return result;
    }
    if (chunk != nullptr) {
      result = Emit(chunk, chunk_length, false, flags_);
      if (result != 0) return result;
    }
  } while (more);
  return 0;
}

int32_t StoredStreamEncoder::SwitchToStreaming() {
  collecting_ = false;
  int32_t result = deflater_.Reset(ZlibStream::Mode::kDeflate);
  if (result != 0) {
    compress_failed_ = true;
    return result;
  }
  // The collected bytes are the input here, so they may be cleared only after they have been
  // deflated.
  result = StreamDeflate(whole_->collected_data(), whole_->collected());
  whole_->Clear();
  return result;
}

int32_t StoredStreamEncoder::Add(const uint8_t* data, size_t length) {
  if (!compressed_) return Emit(data, length, false, flags_);
  if (collecting_) {
    // A pass that does not fit is streamed below, after the bytes collected before it, which keeps
    // the input in order.
    if (whole_->Collect(data, length)) return 0;
    int32_t result = SwitchToStreaming();
    if (result != 0) return result;
  }
  return StreamDeflate(data, length);
}

int32_t StoredStreamEncoder::FinishWhole() {
  collecting_ = false;
  const uint8_t* stream = nullptr;
  size_t length = 0;
  if (whole_->Compress(&stream, &length) != 0) {
    // No memory for the one call: stream the item instead.
    int32_t result = SwitchToStreaming();
    return result != 0 ? result : FinishStreaming();
  }
  // The same chunking as the streaming deflater: full chunks, then the rest.
  size_t at = 0;
  do {
    // A stream of two and a half chunks goes out as full, full, half. Because the position moves
    // on before the flags are chosen, the piece that reaches the end is the one marked last.
    const size_t n = std::min(ZlibStream::kDeflateChunk, length - at);
    at += n;
    const uint32_t flags = (!encrypted_ && at == length) ? (flags_ | kFragmentLast) : flags_;
    int32_t result = Emit(stream + at - n, n, false, flags);
    if (result != 0) return result;
  } while (at < length);
  // With a cipher the last mark waits for this call, whose final flag releases the held-back bytes
  // and the padding. Flags of 0x21 become 0x23.
  if (encrypted_) return Emit(nullptr, 0, true, flags_ | kFragmentLast);
  return 0;
}

int32_t StoredStreamEncoder::FinishStreaming() {
  bool more = false;
  do {
    const uint8_t* chunk = nullptr;
    size_t chunk_length = 0;
    int32_t result = deflater_.Deflate(nullptr, 0, true, &chunk, &chunk_length, &more);
    if (result != 0) {
      compress_failed_ = true;
      return result;
    }
    // Unencrypted, the chunk that ends the deflate stream is the last one.
    uint32_t flags = (!encrypted_ && !more) ? (flags_ | kFragmentLast) : flags_;
    // When the stream ends without a chunk, an empty fragment is still sent to carry the last
    // mark.
    if (chunk != nullptr || flags != flags_) {
      result = Emit(chunk, chunk_length, false, flags);
      if (result != 0) return result;
    }
  } while (more);
  if (encrypted_) return Emit(nullptr, 0, true, flags_ | kFragmentLast);
  return 0;
}

int32_t StoredStreamEncoder::Finish() {
  if (compressed_) return collecting_ ? FinishWhole() : FinishStreaming();
  if (encrypted_) return Emit(nullptr, 0, true, flags_ | kFragmentLast);
  // Plain data went out during Add, before its end was known, so an empty fragment marks it.
  return Send(nullptr, 0, flags_ | kFragmentLast);
}

int32_t StoredStreamDecoder::StartItem() {
  damaged_ = false;
  // An item whose restore was given up halfway never reached its final
  // call; the next item still starts with its seed.
  cipher_.RestartStream();
  return inflater_.Reset(ZlibStream::Mode::kInflate);
}

int32_t StoredStreamDecoder::Inflate(const uint8_t* data, size_t length, bool final,
                                     const Sink& sink) {
  bool more = false;
  // A sink's code leaves the loop at once without setting damaged_, which tells a failed target
  // from a bad stream.
  do {
    const uint8_t* chunk = nullptr;
    size_t chunk_length = 0;
    if (inflater_.Inflate(data, length, final, &chunk, &chunk_length, &more) != 0) {
      damaged_ = true;
      return kResultDecompressionFailed;
    }
    if (chunk != nullptr) {
      int32_t result = sink(chunk, chunk_length);
      if (result != 0) return result;
    }
  } while (more);
  return 0;
}

int32_t StoredStreamDecoder::Decode(const uint8_t* data, size_t length, bool final,
                                    const Sink& sink) {
  const uint8_t* plain = data;
  size_t plain_length = length;
  if (encrypted_) {
    const size_t needed = CipherState::MaxOutput(length);
    // The buffer only grows and is reused for later chunks.
    if (plain_.size() < needed) plain_.resize(needed);
    if (cipher_.Decrypt(data, length, final, plain_.data(), plain_.size(), &plain_length) != 0) {
      damaged_ = true;
      return kResultDecompressionFailed;
    }
    plain = plain_.data();
  }
  if (compressed_) return Inflate(plain, plain_length, final, sink);
  // The cipher can hold back a whole short chunk; the sink is not called for nothing.
  if (plain_length == 0) return 0;
  return sink(plain, plain_length);
}
