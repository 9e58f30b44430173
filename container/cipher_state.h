// CipherState: the stored-stream cipher of one job.
//
// Stream format: the 8-byte seed of the set, then 16-byte blocks
//   C[i] = AES_encrypt(P[i]) XOR C[i-1],   C[0] = chain value of the seed
// (the XOR follows the block cipher; this is not CBC). The chain value is
// SHA-256(seed) with its two halves XORed together. The plaintext is the
// input followed by 16 - (length mod 16) padding bytes: random bytes, then
// one byte holding the padding length mod 16 (0 meaning a whole block).
//
// Every E(P) of a chunk is independent, so whole chunks go through the AES
// engine in one ECB call and the chaining XOR is applied afterwards;
// decryption XORs first and then decrypts the chunk in one call.
//
// The key is derived from the password's UTF-16LE units without salt or
// iteration: SHA-1 (first 16 bytes) for 128 bits, SHA-256 (first 24 or all
// 32 bytes) for 192 and 256 bits.
#ifndef KESTRUN_CONTAINER_CIPHER_STATE_H_
#define KESTRUN_CONTAINER_CIPHER_STATE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class CipherEngines;

class CipherState {
 public:
  static constexpr size_t kSeedSize = 8;
  static constexpr size_t kBlockSize = 16;

  CipherState();
  ~CipherState();
  CipherState(const CipherState&) = delete;
  CipherState& operator=(const CipherState&) = delete;

  // Largest output one Encrypt or Decrypt call of `length` input bytes can
  // produce: the size its output buffer must have.
  static size_t MaxOutput(size_t length) { return length + kSeedSize + 2 * kBlockSize; }

  // Sets the key from `password` (`byte_count` bytes of UTF-16LE) for 128,
  // 192 or 256 bits; any other size changes nothing.
  void DeriveKey(const uint8_t* password, size_t byte_count, int key_bits);

  // DeriveKey over the UTF-16LE units of `password`, without terminator.
  void DeriveKeyFromPassword(std::u16string_view password, int key_bits);

  // Takes the key and seed of `other`, so that this state decrypts what
  // `other` would, independently of it; the stream starts afresh. Only
  // reads `other`: several threads may copy one state at once.
  void CopyKeyFrom(const CipherState& other);

  // Starts a set: draws a fresh seed, derives the chain value, and puts the
  // state at the start of a stream.
  void StartSet();

  // Puts the state at the start of a stream (the next bytes are the seed),
  // dropping whatever an unfinished stream left pending. Key and seed stay.
  void RestartStream() { ResetStream(); }

  // Encrypts `length` bytes into `output` (at least MaxOutput(length) bytes
  // of `capacity`). `*output_length` may be 0 while fewer than one block is
  // pending. The final call pads and closes the stream; the next stream
  // starts again with the same seed. 0, or -1 when there is no key or the
  // output buffer is too small.
  int32_t Encrypt(const uint8_t* input, size_t length, bool final, uint8_t* output,
                  size_t capacity, size_t* output_length);

  // The inverse of Encrypt; the seed is taken from the stream itself. The
  // last decrypted block is held back until the final call, which removes
  // the padding. 0, or -1 when there is no key, the buffer is too small, or
  // the stream is damaged (cut inside a block, or a final call without a
  // whole padding block). After a failure the state is at the start of a
  // stream again.
  int32_t Decrypt(const uint8_t* input, size_t length, bool final, uint8_t* output,
                  size_t capacity, size_t* output_length);

  const std::array<uint8_t, kSeedSize>& seed() const { return seed_; }
  const std::array<uint8_t, 32>& key() const { return key_; }
  size_t key_length() const { return key_length_; }

 private:
  void SetChainFromSeed();
  void ResetStream();
  // Encrypts `blocks` whole blocks from `in` into `out`, chaining.
  void EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks);
  // Decrypts `blocks` whole blocks from `in` into `out`, chaining.
  void DecryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks);

  std::array<uint8_t, kSeedSize> seed_{};
  std::array<uint8_t, kBlockSize> chain_{};
  std::array<uint8_t, kSeedSize + kBlockSize> pending_{};
  uint16_t pending_count_ = 0;
  uint8_t pad_count_ = 0;
  std::array<uint8_t, 32> key_{};
  size_t key_length_ = 0;
  bool first_ = true;
  // Decryption holds back its latest plaintext block until it knows whether
  // it is the stream's last.
  std::array<uint8_t, kBlockSize> held_{};
  bool holding_ = false;
  std::unique_ptr<CipherEngines> engines_;
};

// The password digest kept in the catalog: Base64 (no line breaks) of the
// MD5 of the password's UTF-16LE units, 24 characters. 0, or 1359 when the
// encoding fails.
int32_t PasswordDigest(const std::u16string& password, std::u16string* digest);

#endif  // KESTRUN_CONTAINER_CIPHER_STATE_H_
