/*
 * Turns a password into the Base64 text of a sealed blob and back. Sealing writes each UTF-16 unit
 * as low byte then high byte, seals the bytes and encodes the blob; reading undoes these steps in
 * reverse. Both functions clear their output first, so an early return leaves it empty.
 */
#include "job/protected_text.h"

#include <cstring>

#include "platform/base64.h"
#include "platform/data_protection.h"
#include "platform/win_error.h"

namespace {

// Wipes a buffer that held a password; the compiler may not drop it.
void Wipe(void* data, size_t size) {
  volatile uint8_t* bytes = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}

}  // namespace

HRESULT ReadProtectedText(std::u16string_view text, std::u16string* password) {
  password->clear();
  if (text.empty()) return 0;
  std::vector<uint8_t> blob;
  if (!DecodeBase64(text, &blob) || blob.empty()) return kBadBase64Result;
  DATA_BLOB in{static_cast<DWORD>(blob.size()), blob.data()};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) {
    DWORD error = GetLastError();
    return HResultFromWin32(error == 0 ? ERROR_INVALID_DATA : error);
  }
  // An odd last byte is dropped. The bytes 13 27 give 0x13 | 0x27 << 8 = 0x2713.
  size_t units = out.cbData / 2;
  for (size_t i = 0; i < units; ++i) {
    char16_t unit = static_cast<char16_t>(out.pbData[2 * i] | (out.pbData[2 * i + 1] << 8));
    if (unit == 0) break;
    password->push_back(unit);
  }
  // Wiping comes first, since the memory may not be touched after LocalFree.
  Wipe(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return 0;
}

HRESULT SealProtectedText(std::u16string_view password, std::u16string* text) {
  text->clear();
  std::vector<uint8_t> plain;
  // Room for the full size keeps push_back from reallocating, which would leave unwiped copies of
  // the password in freed memory.
  plain.reserve(password.size() * 2);
  for (char16_t unit : password) {
    plain.push_back(static_cast<uint8_t>(unit & 0xFF));
    plain.push_back(static_cast<uint8_t>(unit >> 8));
  }
  DATA_BLOB in{static_cast<DWORD>(plain.size()), plain.data()};
  DATA_BLOB out{};
  BOOL sealed = CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out);
  // Read at once, before a later call can replace it.
  DWORD error = GetLastError();
  Wipe(plain.data(), plain.size());
  if (!sealed) return HResultFromWin32(error == 0 ? ERROR_INVALID_DATA : error);
  *text = EncodeBase64(std::vector<uint8_t>(out.pbData, out.pbData + out.cbData));
  LocalFree(out.pbData);
  return 0;
}
