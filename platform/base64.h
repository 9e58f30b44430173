// Standard Base64 ('+' and '/', '=' padding) of bytes, as the job file's
// sealed passwords and the credential store's passwords are written.
#ifndef KESTRUN_PLATFORM_BASE64_H_
#define KESTRUN_PLATFORM_BASE64_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

std::u16string EncodeBase64(const uint8_t* bytes, size_t length);
inline std::u16string EncodeBase64(const std::vector<uint8_t>& bytes) {
  return EncodeBase64(bytes.data(), bytes.size());
}

// Decodes `text`, skipping every character outside the alphabet ('=' and
// line breaks included). False, with `bytes` empty, when the characters of
// the alphabet leave a lone one over (a length of 4n + 1); a text with none
// decodes to no bytes.
bool DecodeBase64(std::u16string_view text, std::vector<uint8_t>* bytes);

#endif  // KESTRUN_PLATFORM_BASE64_H_
