/*
 * Scrambles UTF-16 text with a repeating key from the settings file, and converts between bytes
 * and Base64 text. The functions share no state: the caller reads the key and passes it on to the
 * scramble.
 */
#include "system/scramble.h"

#include "platform/settings.h"
#include "platform/win_types.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int AlphabetIndex(char16_t c) {
  if (c >= u'A' && c <= u'Z') return c - u'A';
  if (c >= u'a' && c <= u'z') return c - u'a' + 26;
  if (c >= u'0' && c <= u'9') return c - u'0' + 52;
  if (c == u'+') return 62;
  if (c == u'/') return 63;
  return -1;
}

}  // namespace

std::u16string ReadScrambleKey() {
  char16_t key[MAX_PATH] = {};
  GetPrivateProfileStringW(u"CREDKEEP", u"ScrambleKey", u"", key, MAX_PATH, u"IOrvane.ini");
  return key;
}

// Applying it twice with the same key gives the text back, since the two inversions and the two
// XORs cancel out. A unit can become zero, so the length must be carried along. An empty key
// leaves the text unchanged.
void ScrambleWithKey(char16_t* text, size_t n, std::u16string_view key) {
  if (key.empty()) return;
  for (size_t i = 0; i < n; ++i) {
    text[i] = static_cast<char16_t>(~(text[i] ^ key[i % key.size()]));
  }
}

std::u16string EncodeBase64(const unsigned char* bytes, size_t length) {
  std::u16string text;
  for (size_t i = 0; i < length; i += 3) {
    uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
    if (i + 1 < length) group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (i + 2 < length) group |= bytes[i + 2];
    text.push_back(static_cast<char16_t>(kAlphabet[(group >> 18) & 63]));
    text.push_back(static_cast<char16_t>(kAlphabet[(group >> 12) & 63]));
    text.push_back(i + 1 < length ? static_cast<char16_t>(kAlphabet[(group >> 6) & 63]) : u'=');
    text.push_back(i + 2 < length ? static_cast<char16_t>(kAlphabet[group & 63]) : u'=');
  }
  return text;
}

// Skips characters outside the alphabet, such as line breaks, but fails when a digit follows "=".
// Missing padding is accepted.
bool DecodeBase64(std::u16string_view text, std::string* bytes) {
  bytes->clear();
  uint32_t group = 0;
  int count = 0;
  bool padded = false;
  for (char16_t c : text) {
    if (c == u'=') {
      padded = true;
      continue;
    }
    int value = AlphabetIndex(c);
    if (value < 0) continue;
    if (padded) return false;
    group = (group << 6) | static_cast<uint32_t>(value);
    if (++count == 4) {
      bytes->push_back(static_cast<char>((group >> 16) & 0xFF));
      bytes->push_back(static_cast<char>((group >> 8) & 0xFF));
      bytes->push_back(static_cast<char>(group & 0xFF));
      group = 0;
      count = 0;
    }
  }
  // One digit carries only 6 bits, too few for a byte.
  if (count == 1) return false;
  // Two digits carry 12 bits, of which the lowest 4 are filler: "QQ" gives 1040, and 1040 >> 4 is
  // 65, "A".
  if (count == 2) bytes->push_back(static_cast<char>((group >> 4) & 0xFF));
  if (count == 3) {
    bytes->push_back(static_cast<char>((group >> 10) & 0xFF));
    bytes->push_back(static_cast<char>((group >> 2) & 0xFF));
  }
  return true;
}
