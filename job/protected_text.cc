#include "job/protected_text.h"

#include <cstring>

#include "platform/data_protection.h"
#include "platform/win_error.h"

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

// Wipes a buffer that held a password; the compiler may not drop it.
void Wipe(void* data, size_t size) {
  volatile uint8_t* bytes = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}

}  // namespace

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
      bits &= (1u << bit_count) - 1;
    }
  }
  if (sextets == 0 || sextets % 4 == 1) {
    bytes->clear();
    return false;
  }
  return true;
}

std::u16string EncodeBase64(const std::vector<uint8_t>& bytes) {
  std::u16string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= bytes[i + 2];
    text.push_back(kAlphabet[(group >> 18) & 63]);
    text.push_back(kAlphabet[(group >> 12) & 63]);
    text.push_back(i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : u'=');
    text.push_back(i + 2 < bytes.size() ? kAlphabet[group & 63] : u'=');
  }
  return text;
}

HRESULT ReadProtectedText(std::u16string_view text, std::u16string* password) {
  password->clear();
  if (text.empty()) return 0;
  std::vector<uint8_t> blob;
  if (!DecodeBase64(text, &blob)) return kBadBase64Result;
  DATA_BLOB in{static_cast<DWORD>(blob.size()), blob.data()};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) {
    DWORD error = GetLastError();
    return HResultFromWin32(error == 0 ? ERROR_INVALID_DATA : error);
  }
  size_t units = out.cbData / 2;
  for (size_t i = 0; i < units; ++i) {
    char16_t unit = static_cast<char16_t>(out.pbData[2 * i] | (out.pbData[2 * i + 1] << 8));
    if (unit == 0) break;
    password->push_back(unit);
  }
  Wipe(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return 0;
}

HRESULT SealProtectedText(std::u16string_view password, std::u16string* text) {
  text->clear();
  std::vector<uint8_t> plain;
  plain.reserve(password.size() * 2);
  for (char16_t unit : password) {
    plain.push_back(static_cast<uint8_t>(unit & 0xFF));
    plain.push_back(static_cast<uint8_t>(unit >> 8));
  }
  DATA_BLOB in{static_cast<DWORD>(plain.size()), plain.data()};
  DATA_BLOB out{};
  BOOL sealed = CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out);
  DWORD error = GetLastError();
  Wipe(plain.data(), plain.size());
  if (!sealed) return HResultFromWin32(error == 0 ? ERROR_INVALID_DATA : error);
  *text = EncodeBase64(std::vector<uint8_t>(out.pbData, out.pbData + out.cbData));
  LocalFree(out.pbData);
  return 0;
}
