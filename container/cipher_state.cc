#include "container/cipher_state.h"

// Must stand before the md5.h include, which declares the Weak namespace used below only when this
// is set.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/md5.h>
#include <cryptopp/osrng.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "include/kestrun.h"

// Keeps the Crypto++ objects out of the header. The random pool supplies both seeds and padding,
// and keyed stays false until a key of a supported size is set, which makes Encrypt and Decrypt
// refuse to run.
class CipherEngines {
 public:
  CryptoPP::AES::Encryption encryption;
  CryptoPP::AES::Decryption decryption;
  CryptoPP::AutoSeededRandomPool random;
  bool keyed = false;
};

namespace {

constexpr size_t kBlock = CipherState::kBlockSize;

// memcpy that accepts a null pointer with a zero count.
inline void CopyBytes(void* to, const void* from, size_t count) {
  if (count > 0) std::memcpy(to, from, count);
}

// target = a ^ b, one block.
inline void XorBlocks(uint8_t* target, const uint8_t* a, const uint8_t* b) {
  // Both blocks are loaded before the store, and memcpy lets the byte pointers have any alignment.
  uint64_t x[2], y[2];
  std::memcpy(x, a, kBlock);
  std::memcpy(y, b, kBlock);
  x[0] ^= y[0];
  x[1] ^= y[1];
  std::memcpy(target, x, kBlock);
}

// The UTF-16LE code units of `text`, low byte first, without terminator.
std::vector<uint8_t> Utf16LeBytes(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return bytes;
}

}  // namespace

CipherState::CipherState() : engines_(std::make_unique<CipherEngines>()) {}

// Defined here because the unique_ptr can delete CipherEngines only where that class is complete.
CipherState::~CipherState() = default;

void CipherState::DeriveKey(const uint8_t* password, size_t byte_count, int key_bits) {
  if (key_bits == 128) {
    std::array<uint8_t, CryptoPP::SHA1::DIGESTSIZE> digest{};
    CryptoPP::SHA1().CalculateDigest(digest.data(), password, byte_count);
    key_length_ = 16;
    // Takes 16 of the digest's 20 bytes. Bytes of key_ past key_length_ may be left from a longer
    // earlier key, so readers must go by the length.
    std::memcpy(key_.data(), digest.data(), key_length_);
  } else if (key_bits == 192 || key_bits == 256) {
    std::array<uint8_t, CryptoPP::SHA256::DIGESTSIZE> digest{};
    CryptoPP::SHA256().CalculateDigest(digest.data(), password, byte_count);
    key_length_ = key_bits == 192 ? 24 : 32;
    std::memcpy(key_.data(), digest.data(), key_length_);
  } else {
    // An unsupported size leaves an earlier key in force.
    return;
  }
  engines_->encryption.SetKey(key_.data(), key_length_);
  engines_->decryption.SetKey(key_.data(), key_length_);
  engines_->keyed = true;
}

void CipherState::DeriveKeyFromPassword(std::u16string_view password, int key_bits) {
  std::vector<uint8_t> bytes = Utf16LeBytes(password);
  DeriveKey(bytes.data(), bytes.size(), key_bits);
}

void CipherState::CopyKeyFrom(const CipherState& other) {
  key_ = other.key_;
  key_length_ = other.key_length_;
  seed_ = other.seed_;
  chain_ = other.chain_;
  ResetStream();
  engines_->keyed = false;
  if (key_length_ == 0) return;
  engines_->encryption.SetKey(key_.data(), key_length_);
  engines_->decryption.SetKey(key_.data(), key_length_);
  engines_->keyed = true;
}

void CipherState::StartSet() {
  engines_->random.GenerateBlock(seed_.data(), seed_.size());
  SetChainFromSeed();
  ResetStream();
}

void CipherState::SetChainFromSeed() {
  std::array<uint8_t, CryptoPP::SHA256::DIGESTSIZE> digest{};
  CryptoPP::SHA256().CalculateDigest(digest.data(), seed_.data(), seed_.size());
  // Folds 32 digest bytes into 16: chain byte 0 is digest byte 0 XOR digest byte 16.
  for (size_t i = 0; i < kBlock; ++i) chain_[i] = digest[i] ^ digest[i + kBlock];
}

void CipherState::ResetStream() {
  first_ = true;
  pending_count_ = 0;
  holding_ = false;
}

void CipherState::EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) {
  if (blocks == 0) return;
  // With no XOR input and no flags this is plain ECB, which leaves E(P) in the output for the loop
  // below to chain in place.
  engines_->encryption.AdvancedProcessBlocks(in, nullptr, out, blocks * kBlock, 0);
  // The chaining runs in registers: C[i] = E(P[i]) ^ C[i-1].
  uint64_t previous[2];
  std::memcpy(previous, chain_.data(), kBlock);
  for (size_t i = 0; i < blocks; ++i) {
    uint64_t block[2];
    std::memcpy(block, out + i * kBlock, kBlock);
    block[0] ^= previous[0];
    block[1] ^= previous[1];
    std::memcpy(out + i * kBlock, block, kBlock);
    previous[0] = block[0];
    previous[1] = block[1];
  }
  // The last ciphertext block carries over, so three blocks encrypted as one and then two give the
  // same bytes as in one call.
  std::memcpy(chain_.data(), previous, kBlock);
}

void CipherState::DecryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) {
  if (blocks == 0) return;
  // X[i] = C[i] ^ C[i-1] needs only stored blocks, so all of them are formed
  // first and then decrypted in one call: P[i] = D(X[i]).
  XorBlocks(out, in, chain_.data());
  // Each step reads the previous input block after output has been written, so the input and
  // output buffers must not overlap.
  for (size_t i = 1; i < blocks; ++i) {
    XorBlocks(out + i * kBlock, in + i * kBlock, in + (i - 1) * kBlock);
  }
  engines_->decryption.AdvancedProcessBlocks(out, nullptr, out, blocks * kBlock, 0);
  std::memcpy(chain_.data(), in + (blocks - 1) * kBlock, kBlock);
}

int32_t CipherState::Encrypt(const uint8_t* input, size_t length, bool final, uint8_t* output,
                             size_t capacity, size_t* output_length) {
  *output_length = 0;
  if (!engines_->keyed) return -1;
  const size_t total = pending_count_ + length;
  // Nothing is written yet, not even the seed: first_ stays true, and the call that completes a
  // block emits it.
  if (total < kBlock && !final) {
    CopyBytes(pending_.data() + pending_count_, input, length);
    pending_count_ = static_cast<uint16_t>(total);
    return 0;
  }
  // Checked before any state changes, so the caller can repeat the call with a larger buffer.
  if (capacity < MaxOutput(length)) return -1;
  size_t n = 0;
  if (first_) {
    std::memcpy(output, seed_.data(), kSeedSize);
    n = kSeedSize;
    // An earlier stream has moved the chain on, so it is derived again for every stream of the
    // set.
    SetChainFromSeed();
  }
  if (pending_count_ > 0) {
    size_t take = std::min(kBlock - pending_count_, length);
    CopyBytes(pending_.data() + pending_count_, input, take);
    pending_count_ = static_cast<uint16_t>(pending_count_ + take);
    input += take;
    length -= take;
    if (pending_count_ == kBlock) {
      EncryptBlocks(pending_.data(), output + n, 1);
      n += kBlock;
      pending_count_ = 0;
    }
  }
  // Skipped when the input ran out before the pending block was full; copying here would overwrite
  // those waiting bytes.
  if (pending_count_ == 0) {
    const size_t blocks = length / kBlock;
    EncryptBlocks(input, output + n, blocks);
    n += blocks * kBlock;
    CopyBytes(pending_.data(), input + blocks * kBlock, length - blocks * kBlock);
    pending_count_ = static_cast<uint16_t>(length - blocks * kBlock);
  }
  if (final) {
    // With 5 bytes pending the pad is 11: ten random bytes and a last byte of 11. With none
    // pending a whole block of 15 random bytes and a 0 is added, so the reader always finds a
    // padding block.
    const size_t pad = kBlock - pending_count_;
    std::array<uint8_t, kBlock> last{};
    CopyBytes(last.data(), pending_.data(), pending_count_);
    if (pad > 1) engines_->random.GenerateBlock(last.data() + pending_count_, pad - 1);
    last[kBlock - 1] = static_cast<uint8_t>(pad & 0x0F);
    EncryptBlocks(last.data(), output + n, 1);
    n += kBlock;
  }
  *output_length = n;
  if (n > 0) first_ = false;
  if (final) ResetStream();
  return 0;
}

int32_t CipherState::Decrypt(const uint8_t* input, size_t length, bool final, uint8_t* output,
                             size_t capacity, size_t* output_length) {
  *output_length = 0;
  if (!engines_->keyed) return -1;
  const size_t total = pending_count_ + length;
  // At the start of a stream up to 23 bytes wait, one short of the seed and a first block, which
  // is why the pending buffer holds 24.
  if (!final && (total < kBlock || (first_ && total < kSeedSize + kBlock))) {
    CopyBytes(pending_.data() + pending_count_, input, length);
    pending_count_ = static_cast<uint16_t>(total);
    return 0;
  }
  if (capacity < MaxOutput(length)) {
    ResetStream();
    return -1;
  }
  size_t n = 0;
  // Emits `blocks` decrypted blocks of `in`, keeping the newest one back.
  auto emit = [&](const uint8_t* in, size_t blocks) {
    if (blocks == 0) return;
    if (holding_) {
      std::memcpy(output + n, held_.data(), kBlock);
      n += kBlock;
    }
    // The newest block is decrypted into the output but not counted, then saved in held_. With one
    // block held and three coming in, four are written and n grows by three blocks; the next write
    // at n replaces the fourth.
    DecryptBlocks(in, output + n, blocks);
    n += (blocks - 1) * kBlock;
    std::memcpy(held_.data(), output + n, kBlock);
    holding_ = true;
  };
  if (first_) {
    if (total < kSeedSize) {
      ResetStream();
      return -1;
    }
    // With 5 bytes pending, 3 more complete the seed. With 10 pending none are taken, and the 2
    // beyond the seed move to the front as the start of the first block.
    size_t take = pending_count_ < kSeedSize ? kSeedSize - pending_count_ : 0;
    CopyBytes(pending_.data() + pending_count_, input, take);
    pending_count_ = static_cast<uint16_t>(pending_count_ + take);
    input += take;
    length -= take;
    std::memcpy(seed_.data(), pending_.data(), kSeedSize);
    if (pending_count_ > kSeedSize) {
      std::memmove(pending_.data(), pending_.data() + kSeedSize, pending_count_ - kSeedSize);
    }
    pending_count_ = static_cast<uint16_t>(pending_count_ - kSeedSize);
    SetChainFromSeed();
    first_ = false;
    holding_ = false;
  }
  if (pending_count_ > 0) {
    size_t take = std::min(kBlock - pending_count_, length);
    CopyBytes(pending_.data() + pending_count_, input, take);
    pending_count_ = static_cast<uint16_t>(pending_count_ + take);
    input += take;
    length -= take;
    if (pending_count_ == kBlock) {
      std::array<uint8_t, kBlock> block = {};
      std::memcpy(block.data(), pending_.data(), kBlock);
      pending_count_ = 0;
      emit(block.data(), 1);
    }
  }
  if (pending_count_ == 0) {
    const size_t blocks = length / kBlock;
    emit(input, blocks);
    CopyBytes(pending_.data(), input + blocks * kBlock, length - blocks * kBlock);
    pending_count_ = static_cast<uint16_t>(length - blocks * kBlock);
  }
  if (final) {
    // Leftover bytes mean the stream did not end on a block boundary, and with no held block there
    // is no padding to read.
    if (pending_count_ != 0 || !holding_) {
      ResetStream();
      return -1;
    }
    // The low four bits give a pad of 1 to 15, and 0 stands for 16, so the count copied below
    // stays between 0 and 15 bytes.
    const uint8_t pad = (held_[kBlock - 1] & 0x0F) == 0 ? 16 : (held_[kBlock - 1] & 0x0F);
    pad_count_ = pad;
    CopyBytes(output + n, held_.data(), kBlock - pad);
    n += kBlock - pad;
    ResetStream();
  }
  *output_length = n;
  return 0;
}

int32_t PasswordDigest(const std::u16string& password, std::u16string* digest) {
  try {
    std::vector<uint8_t> bytes = Utf16LeBytes(password);
    std::array<uint8_t, CryptoPP::Weak::MD5::DIGESTSIZE> md5{};
    CryptoPP::Weak::MD5().CalculateDigest(md5.data(), bytes.data(), bytes.size());
    std::string encoded;
    // The source owns the encoder and the encoder owns the sink, so neither needs deleting. The 16
    // digest bytes become six groups of four characters, hence the 24 tested below.
    CryptoPP::StringSource source(md5.data(), md5.size(), true,
                                  new CryptoPP::Base64Encoder(new CryptoPP::StringSink(encoded),
                                                              false));
    if (encoded.size() != 24) return kResultCompressionWrapper;
    digest->assign(encoded.begin(), encoded.end());
    return 0;
  } catch (const std::exception&) {
    return kResultCompressionWrapper;
  }
}
