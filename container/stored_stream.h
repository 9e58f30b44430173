// The stored stream of one item and its inverse.
//
// StoredStreamEncoder turns an item's input (its backup stream, read in
// passes) into its stored stream: raw deflate when the set is compressed,
// then the cipher when it is encrypted, and hands every piece of output to a
// FragmentOutput with the fragment flags and the running CRC-32 of all
// stored bytes of the item. The item starts with flags 0x21; its last
// fragment carries 0x02 (an empty fragment when the stream is plain). Every
// deflate chunk is handed on even when the cipher holds it back, so the
// receiver sees the item's progress.
//
// Compressing, an item whose input fits the ItemDeflater's limit is
// deflated in one call when it ends; a larger one goes through ZlibStream's
// streaming deflate from the pass that passes the limit on. Either way the
// deflate output is handed out in ZlibStream::kDeflateChunk pieces, full
// ones first, and the stream is a raw deflate stream that zlib inflates.
//
// StoredStreamDecoder undoes it for restore: each chunk of stored bytes goes
// through the cipher, then the inflater; the last chunk of the item's last
// portion is decoded with `final`, every other (including whole cut
// portions) without, so both carry on across pieces.
#ifndef KESTRUN_CONTAINER_STORED_STREAM_H_
#define KESTRUN_CONTAINER_STORED_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "container/cipher_state.h"
#include "container/item_deflater.h"
#include "container/zlib_stream.h"

// Fragment flags.
constexpr uint32_t kFragmentFirst = 0x01;
constexpr uint32_t kFragmentLast = 0x02;
constexpr uint32_t kFragmentReadFailed = 0x10;
constexpr uint32_t kFragmentCrcKept = 0x20;
constexpr uint32_t kFragmentRawEncrypted = 0x100;
constexpr uint32_t kFragmentStart = kFragmentFirst | kFragmentCrcKept;  // 0x21

// Source read pass and cipher output sizes.
constexpr size_t kWorkBufferSize = 3145728;    // 0x300000
constexpr size_t kOutputBufferSize = 6291456;  // 0x600000

class FragmentOutput {
 public:
  virtual ~FragmentOutput() = default;
  // Stores one fragment. `crc` is the CRC-32 of every stored byte of the
  // item so far, this fragment included. 0, or a code that ends the item.
  virtual int32_t WriteFragment(const uint8_t* data, uint32_t length, uint32_t flags,
                                uint32_t crc) = 0;
};

class StoredStreamEncoder {
 public:
  // `output_buffer` receives the cipher's output and must hold
  // CipherState::MaxOutput of the largest pass (kOutputBufferSize serves a
  // kWorkBufferSize pass). The deflater must be initialised when compressing,
  // the cipher keyed and started when encrypting. `whole` (may be null:
  // every item is then streamed) deflates items that fit its limit at once.
  StoredStreamEncoder(ZlibStream& deflater, ItemDeflater* whole, CipherState& cipher,
                      std::vector<uint8_t>& output_buffer, FragmentOutput& out, bool compressed,
                      bool encrypted);

  // Starts an item: flags 0x21, CRC 0, a fresh deflate stream, the cipher at
  // the start of a stream. 0, or the deflater's failure (compress_failed()
  // is then true).
  int32_t Start();
  // One pass of input. 0, the deflater's failure, or the fragment output's.
  int32_t Add(const uint8_t* data, size_t length);
  // The source could not be read to its end: 0x10 joins the flags.
  void MarkReadFailed() { flags_ |= kFragmentReadFailed; }
  // Ends the stream: drains the deflater, pads the cipher, and sends the last
  // fragment with 0x02.
  int32_t Finish();

  uint32_t crc() const { return crc_; }
  uint32_t flags() const { return flags_; }
  bool compress_failed() const { return compress_failed_; }

 private:
  // Encrypts (when the set is) and sends one piece of compressed or plain
  // output.
  int32_t Emit(const uint8_t* data, size_t length, bool final, uint32_t flags);
  int32_t Send(const uint8_t* data, size_t length, uint32_t flags);
  // Streams one pass through the deflater, handing out its full chunks.
  int32_t StreamDeflate(const uint8_t* data, size_t length);
  // Leaves the one-call path: starts the streaming deflater on what was
  // collected so far.
  int32_t SwitchToStreaming();
  // Deflates the collected item at once and hands out its chunks, the
  // last with 0x02 when the set is not encrypted.
  int32_t FinishWhole();
  int32_t FinishStreaming();

  ZlibStream& deflater_;
  ItemDeflater* const whole_;
  CipherState& cipher_;
  std::vector<uint8_t>& output_;
  FragmentOutput& out_;
  const bool compressed_;
  const bool encrypted_;
  uint32_t flags_ = kFragmentStart;
  uint32_t crc_ = 0;
  bool compress_failed_ = false;
  bool collecting_ = false;  // the item is being collected for one call
};

class StoredStreamDecoder {
 public:
  // Receives decoded bytes; 0, or a code that ends the item.
  using Sink = std::function<int32_t(const uint8_t* data, size_t length)>;

  StoredStreamDecoder(ZlibStream& inflater, CipherState& cipher)
      : inflater_(inflater), cipher_(cipher) {}

  // The decoding parameters of the piece being read: the "SSET" encrypted
  // flag and the "ESET" compression marker.
  void Configure(bool encrypted, bool compressed) {
    encrypted_ = encrypted;
    compressed_ = compressed;
  }

  // Starts a file: a fresh inflate stream (initialised when needed) and the
  // cipher at the start of a stream. 0, or the wrapper's failure.
  int32_t StartItem();

  // Decodes one chunk of stored bytes into `sink`. 0; 99 when the stored
  // stream is damaged (cipher or inflate failure; damaged() is then true);
  // or the sink's code.
  int32_t Decode(const uint8_t* data, size_t length, bool final, const Sink& sink);

  bool damaged() const { return damaged_; }

 private:
  int32_t Inflate(const uint8_t* data, size_t length, bool final, const Sink& sink);

  ZlibStream& inflater_;
  CipherState& cipher_;
  std::vector<uint8_t> plain_;
  bool encrypted_ = false;
  bool compressed_ = false;
  bool damaged_ = false;
};

#endif  // KESTRUN_CONTAINER_STORED_STREAM_H_
