/*
 * Encoding packs three bytes into a 24-bit group and cuts it into four sextets; decoding shifts
 * sextets into an accumulator and takes a byte out once eight bits wait. SextetOf must stay the
 * inverse of kAlphabet.
 */
#include "platform/base64.h"

namespace {

constexpr char16_t kAlphabet[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int SextetOf(char16_t c) {
  if (c >= u'A' && c <= u'Z') return c - u'A';
  if (c >= u'a' && c <= u'z') return c - u'a' + 26;
  if (c >= u'0' && c <= u'9') return c - u'0' + 52;
  if (c == u'+') return 62;
  if (c == u'/') return 63;
  return -1;
}

}  // namespace

std::u16string EncodeBase64(const uint8_t* bytes, size_t length) {
  std::u16string text;
  text.reserve((length + 2) / 3 * 4);
  for (size_t i = 0; i < length; i += 3) {
    uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
    if (i + 1 < length) group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (i + 2 < length) group |= bytes[i + 2];
    text.push_back(kAlphabet[(group >> 18) & 63]);
    text.push_back(kAlphabet[(group >> 12) & 63]);
    text.push_back(i + 1 < length ? kAlphabet[(group >> 6) & 63] : u'=');
    text.push_back(i + 2 < length ? kAlphabet[group & 63] : u'=');
  }
  return text;
}

bool DecodeBase64(std::u16string_view text, std::vector<uint8_t>* bytes) {
  bytes->clear();
  uint32_t bits = 0;
  int bit_count = 0;
  size_t sextets = 0;
  for (char16_t c : text) {
    int sextet = SextetOf(c);
    if (sextet < 0) continue;
    ++sextets;
    bits = (bits << 6) | static_cast<uint32_t>(sextet);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      bytes->push_back(static_cast<uint8_t>(bits >> bit_count));
      // Keeps the bits not yet handed out: after "TW" (19, 22) twelve bits are in, 0x4D goes out
      // and the low four, 0110, wait for the next sextet.
      bits &= (1u << bit_count) - 1;
    }
  }
  // A lone sextet holds six bits, too few for a byte; two or three left over still yield one or
  // two bytes.
  if (sextets % 4 == 1) {
    bytes->clear();
    return false;
  }
  return true;
}
