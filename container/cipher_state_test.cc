/*
 * Tests CipherState and PasswordDigest against fixed digests, round trips and a separately written
 * decryption. The helpers feed a keyed state in small calls, so that the seed, blocks and padding
 * are split at awkward places, and a call with the final flag ends each stream. The layout pinned
 * down here is an 8-byte seed followed by 16-byte AES blocks, the last one ending in 1 to 16 bytes
 * of padding. A state needs its key first and then handles stream after stream without being keyed
 * again.
 */
#include "container/cipher_state.h"

#include <cryptopp/aes.h>
#include <cryptopp/sha.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Splits each unit by hand, low byte first, so the result does not depend on the host's byte
// order: U+20AC becomes AC 20. No terminator is added, so the digests cover the characters alone.
std::vector<uint8_t> Utf16Le(const std::u16string& text) {
  std::vector<uint8_t> b;
  for (char16_t c : text) {
    b.push_back(static_cast<uint8_t>(c & 0xFF));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  return b;
}

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char buf[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(buf, sizeof buf, "%02x", p[i]);
    s += buf;
  }
  return s;
}

// The generator is seeded with a fixed value, so a second call with the same arguments gives the
// same bytes. Tests rely on this when they rebuild the expected plaintext instead of keeping it.
std::vector<uint8_t> Bytes(size_t n, uint32_t seed = 3) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(seed);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// DeriveKey sets the key and StartSet the seed that this state's encrypted streams will carry. Two
// states keyed alike therefore share the key but not the seed.
void Keyed(CipherState* c, const std::u16string& password, int bits) {
  std::vector<uint8_t> pw = Utf16Le(password);
  c->DeriveKey(pw.data(), pw.size(), bits);
  c->StartSet();
}

// Encrypts `input` as one stream in calls of `step` bytes, then the final call.
std::vector<uint8_t> EncryptStream(CipherState& c, const std::vector<uint8_t>& input, size_t step) {
  std::vector<uint8_t> out;
  // The same buffer also takes the output of the final call. A zero `step` would work only with
  // empty input, because the loop advances by `step`.
  std::vector<uint8_t> buffer(CipherState::MaxOutput(std::max(step, size_t{1})));
  size_t n = 0;
  for (size_t at = 0; at < input.size(); at += step) {
    size_t len = std::min(step, input.size() - at);
    EXPECT_EQ(c.Encrypt(input.data() + at, len, false, buffer.data(), buffer.size(), &n), 0);
    out.insert(out.end(), buffer.begin(), buffer.begin() + n);
  }
  // Padding is added here even when no data came before: an empty input still gives 24 bytes, the
  // seed and one whole block of padding.
  EXPECT_EQ(c.Encrypt(nullptr, 0, true, buffer.data(), buffer.size(), &n), 0);
  out.insert(out.end(), buffer.begin(), buffer.begin() + n);
  return out;
}

// Decrypts `stored` in calls of `step` bytes, the last one final. Returns
// the first failure, or 0.
int32_t DecryptStream(CipherState& c, const std::vector<uint8_t>& stored, size_t step,
                      std::vector<uint8_t>* plain) {
  std::vector<uint8_t> buffer(CipherState::MaxOutput(step));
  size_t at = 0;
  // The test comes after the body so that an empty `stored` still gets one final call, which is
  // where its failure shows up.
  do {
    size_t len = std::min(step, stored.size() - at);
    bool final = at + len == stored.size();
    size_t n = 0;
    int32_t result = c.Decrypt(stored.data() + at, len, final, buffer.data(), buffer.size(), &n);
    if (result != 0) return result;
    plain->insert(plain->end(), buffer.begin(), buffer.begin() + n);
    at += len;
  } while (at < stored.size());
  return 0;
}

// Decrypts a stream block by block with the single-block AES call, written
// apart from CipherState: returns the plaintext with its padding.
std::vector<uint8_t> ReferenceDecrypt(const std::vector<uint8_t>& stored, const uint8_t* key,
                                      size_t key_length) {
  CryptoPP::AES::Decryption aes(key, key_length);
  uint8_t h[32];
  CryptoPP::SHA256().CalculateDigest(h, stored.data(), 8);
  uint8_t prev[16];
  // The first chaining value is the SHA-256 of the 8 seed bytes, folded to one block by XORing its
  // two halves.
  for (int i = 0; i < 16; ++i) prev[i] = h[i] ^ h[i + 16];
  std::vector<uint8_t> plain;
  for (size_t at = 8; at + 16 <= stored.size(); at += 16) {
    uint8_t x[16], p[16];
    // The chaining value is removed before the block is decrypted, whereas CBC would XOR it in
    // afterwards. Encryption is thus the AES output XORed with the previous stored block, and
    // swapping the two steps would give different plaintext.
    for (int i = 0; i < 16; ++i) x[i] = stored[at + i] ^ prev[i];
    aes.ProcessBlock(x, p);
    plain.insert(plain.end(), p, p + 16);
    std::memcpy(prev, &stored[at], 16);
  }
  return plain;
}

TEST(CipherStateTest, KeyDerivationMatchesIndependentDigests) {
  // SHA-1 and SHA-256 of the UTF-16LE units, computed outside this code base.
  struct Case {
    std::u16string password;
    const char* sha1;
    const char* sha256;
  };
  const Case cases[] = {
      {u"secret", "9a99487c6a7672bec616473f346643a7bcc1ea65",
       "b3a8deb9283b154ae3f5606a323d066d246e7440e2d8d4c9a87aa61b95183a26"},
      {u"p\u00e4ss\u20ac", "68a2d06f140ad8fc918d0f7f9116c5c1206eb84a",
       "069b3ccebfeca33099cd3a3a5d6eedc04ef78141519d52cd61310acc190b74ad"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> pw = Utf16Le(c.password);
    CipherState s;
    s.DeriveKey(pw.data(), pw.size(), 128);
    EXPECT_EQ(s.key_length(), 16u);
    // A 128-bit key is the first 16 of SHA-1's 20 bytes, hence 32 hex digits. The longer keys
    // below come from SHA-256 instead: its first 24 bytes, or all 32.
    EXPECT_EQ(Hex(s.key().data(), 16), std::string(c.sha1).substr(0, 32));
    s.DeriveKey(pw.data(), pw.size(), 192);
    EXPECT_EQ(s.key_length(), 24u);
    EXPECT_EQ(Hex(s.key().data(), 24), std::string(c.sha256).substr(0, 48));
    s.DeriveKey(pw.data(), pw.size(), 256);
    EXPECT_EQ(s.key_length(), 32u);
    EXPECT_EQ(Hex(s.key().data(), 32), c.sha256);
    s.DeriveKey(pw.data(), pw.size(), 512);  // not a key size: nothing changes
    EXPECT_EQ(s.key_length(), 32u);
  }
}

TEST(CipherStateTest, StoredLengthsAndPadding) {
  struct Case {
    size_t input;
    size_t stored;
    uint8_t last_plain_byte;  // the padding length mod 16
  };
  // Padding always fills up to the next block boundary, and a full block is added when the input
  // already ends on one. For 100 bytes that is 12 of padding, so 8 + 112 = 120 stored; for 16
  // bytes it is 16, stored as 0 in the last byte.
  const Case cases[] = {{0, 24, 0}, {1, 24, 15}, {15, 24, 1}, {16, 40, 0}, {17, 40, 15},
                        {32, 56, 0}, {100, 120, 12}};
  for (int bits : {128, 192, 256}) {
    CipherState c;
    Keyed(&c, u"pw", bits);
    for (const Case& k : cases) {
      std::vector<uint8_t> input = Bytes(k.input);
      // Steps of 7 here and 5 below divide neither the block nor the seed, so calls end inside
      // both.
      std::vector<uint8_t> stored = EncryptStream(c, input, 7);
      ASSERT_EQ(stored.size(), k.stored) << bits << "/" << k.input;
      EXPECT_EQ(std::memcmp(stored.data(), c.seed().data(), 8), 0);
      std::vector<uint8_t> plain = ReferenceDecrypt(stored, c.key().data(), c.key_length());
      ASSERT_EQ(plain.size(), k.stored - 8);
      EXPECT_EQ(plain.back(), k.last_plain_byte) << k.input;
      // Compares only the input's length, since the plaintext from the reference still has its
      // padding.
      EXPECT_TRUE(std::equal(input.begin(), input.end(), plain.begin())) << k.input;

      // This state has a seed of its own, so the round trip works only if decryption takes the
      // seed from the stream.
      CipherState d;
      Keyed(&d, u"pw", bits);
      std::vector<uint8_t> back;
      ASSERT_EQ(DecryptStream(d, stored, 5, &back), 0);
      EXPECT_EQ(back, input) << bits << "/" << k.input;
    }
  }
}

TEST(CipherStateTest, StreamsOfOneSetShareTheSeed) {
  CipherState c;
  Keyed(&c, u"pw", 256);
  std::vector<uint8_t> a = EncryptStream(c, Bytes(50), 50);
  std::vector<uint8_t> b = EncryptStream(c, Bytes(3000, 9), 1000);
  EXPECT_EQ(std::memcmp(a.data(), b.data(), 8), 0);
  CipherState other;
  Keyed(&other, u"pw", 256);
  EXPECT_NE(std::memcmp(other.seed().data(), c.seed().data(), 8), 0);
}

TEST(CipherStateTest, ChunkingDoesNotChangeTheStream) {
  // Padding is random, so compare the plaintext after decrypting at other
  // chunkings, across several streams in a row on one state.
  CipherState enc;
  Keyed(&enc, u"chunks", 192);
  CipherState dec;
  Keyed(&dec, u"chunks", 192);
  for (size_t size : {size_t{0}, size_t{16}, size_t{4097}, size_t{3u << 20}}) {
    std::vector<uint8_t> input = Bytes(size, static_cast<uint32_t>(size));
    for (size_t enc_step : {size_t{1}, size_t{23}, size_t{65536}}) {
      // Byte-sized steps over 3 MiB would mean millions of calls, so the large size runs only with
      // the 65536-byte step.
      if (size > 100000 && enc_step < 1000) continue;
      std::vector<uint8_t> stored = EncryptStream(enc, input, enc_step);
      // For 4097 bytes: 4097 / 16 + 1 = 257 blocks, so 8 + 4112 = 4120 stored bytes.
      EXPECT_EQ(stored.size(), 8 + 16 * (size / 16 + 1));
      for (size_t dec_step : {size_t{1}, size_t{24}, size_t{65536}}) {
        if (size > 100000 && dec_step < 1000) continue;
        std::vector<uint8_t> back;
        ASSERT_EQ(DecryptStream(dec, stored, dec_step, &back), 0);
        EXPECT_EQ(back, input) << size << " " << enc_step << " " << dec_step;
      }
    }
  }
}

TEST(CipherStateTest, FinalCallWithoutNewBytesStillRemovesPadding) {
  CipherState enc, dec;
  Keyed(&enc, u"x", 128);
  Keyed(&dec, u"x", 128);
  std::vector<uint8_t> input = Bytes(40);
  std::vector<uint8_t> stored = EncryptStream(enc, input, 40);
  std::vector<uint8_t> out(CipherState::MaxOutput(stored.size()));
  size_t n1 = 0, n2 = 0;
  ASSERT_EQ(dec.Decrypt(stored.data(), stored.size(), false, out.data(), out.size(), &n1), 0);
  // Writes on from where the first call stopped, with the room that is left. Together the two
  // calls must give exactly the 40 input bytes out of 56 stored ones.
  ASSERT_EQ(dec.Decrypt(nullptr, 0, true, out.data() + n1, out.size() - n1, &n2), 0);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n1 + n2), input);
}

TEST(CipherStateTest, DamagedStreamsFailAndLeaveAStreamStart) {
  CipherState enc;
  Keyed(&enc, u"x", 256);
  std::vector<uint8_t> good = EncryptStream(enc, Bytes(100), 100);
  std::vector<std::vector<uint8_t>> bad = {
      {},                                            // nothing at all
      std::vector<uint8_t>(good.begin(), good.begin() + 5),   // cut inside the seed
      std::vector<uint8_t>(good.begin(), good.begin() + 8),   // seed only
      std::vector<uint8_t>(good.begin(), good.end() - 3),     // cut inside a block
  };
  CipherState dec;
  Keyed(&dec, u"x", 256);
  // One state takes all the damaged streams in a row without being keyed again, so each failure
  // has to discard partial seed or block bytes before the next stream begins.
  for (const auto& stream : bad) {
    std::vector<uint8_t> back;
    EXPECT_EQ(DecryptStream(dec, stream, 16, &back), -1) << stream.size();
  }
  std::vector<uint8_t> back;
  ASSERT_EQ(DecryptStream(dec, good, 16, &back), 0);  // the state recovered
  EXPECT_EQ(back, Bytes(100));
}

TEST(CipherStateTest, ACopiedKeyDecryptsOnItsOwnAndACopyOfNoKeyRefuses) {
  CipherState enc;
  Keyed(&enc, u"copied", 256);
  const std::vector<uint8_t> first = EncryptStream(enc, Bytes(5000, 3), 700);
  const std::vector<uint8_t> second = EncryptStream(enc, Bytes(77, 4), 77);
  CipherState original;
  Keyed(&original, u"copied", 256);
  CipherState copy;
  copy.CopyKeyFrom(original);
  // The copy decrypts streams of its own while the original is halfway
  // through another: neither disturbs the other's stream.
  std::vector<uint8_t> out(CipherState::MaxOutput(first.size()));
  size_t held = 0;
  // 100 bytes are the seed, five whole blocks and 12 bytes more, so the original is left waiting
  // inside a block.
  ASSERT_EQ(original.Decrypt(first.data(), 100, false, out.data(), out.size(), &held), 0);
  std::vector<uint8_t> back;
  ASSERT_EQ(DecryptStream(copy, second, 16, &back), 0);
  EXPECT_EQ(back, Bytes(77, 4));
  back.clear();
  ASSERT_EQ(DecryptStream(copy, first, 4096, &back), 0);
  EXPECT_EQ(back, Bytes(5000, 3));
  // Copying from a state without a key succeeds quietly; the refusal comes only when the copy is
  // used.
  CipherState unkeyed, empty_copy;
  empty_copy.CopyKeyFrom(unkeyed);
  back.clear();
  EXPECT_EQ(DecryptStream(empty_copy, second, 16, &back), -1);
}

TEST(CipherStateTest, RefusesWithoutKeyOrRoom) {
  CipherState c;
  uint8_t out[64];
  size_t n = 0;
  uint8_t in[32] = {};
  EXPECT_EQ(c.Encrypt(in, 32, true, out, sizeof out, &n), -1);  // no key
  Keyed(&c, u"k", 128);
  EXPECT_EQ(c.Encrypt(in, 32, true, out, 40, &n), -1);  // 8 + 32 + 16 do not fit
  // The refused call must not have used up the stream start: 40 bytes are seed, 16 of data and 16
  // of padding.
  EXPECT_EQ(c.Encrypt(in, 16, true, out, sizeof out, &n), 0);
  EXPECT_EQ(n, 40u);
}

TEST(PasswordDigestTest, Base64OfMd5OfUtf16) {
  struct Case {
    std::u16string password;
    std::u16string digest;
  };
  const Case cases[] = {{u"secret", u"CUM+EJS2VrC1KDWZPgNmte=="},
                        {u"p\u00e4ss\u20ac", u"0uEpVidKSzjRg8a6KrBLPA=="},
                        {u"", u"1B2M2Y8AsgTpgAmY7PhCfg=="}};
  for (const Case& c : cases) {
    std::u16string digest;
    ASSERT_EQ(PasswordDigest(c.password, &digest), 0);
    EXPECT_EQ(digest, c.digest);
    // MD5 gives 16 bytes, which is five groups of three and one byte over: 20 characters, then two
    // more and "==".
    EXPECT_EQ(digest.size(), 24u);
    EXPECT_EQ(digest.substr(22), u"==");
  }
}

}  // namespace
