// UTF-16 text, the engine's only text form, and its conversions to the byte
// strings of Linux.
//
// Conversions are lossless for what Linux can hold: bytes that are not UTF-8
// become U+DC80 + byte and turn back into the same byte. UTF-16 that holds a
// lone surrogate outside that range becomes U+FFFD in UTF-8.
#ifndef KESTRUN_BASE_TEXT_H_
#define KESTRUN_BASE_TEXT_H_

#include <string>
#include <string_view>

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Like Utf16ToUtf8, but every lone surrogate (escaped bytes too) becomes
// U+FFFD, so the result is always valid UTF-8: for text that people or
// strict UTF-8 readers see.
std::string Utf16ToDisplayUtf8(std::u16string_view utf16);

// ASCII-only case mapping, as the catalog's LIKE and drive letters use.
char16_t AsciiUpper(char16_t c);
char16_t AsciiLower(char16_t c);

// towlower for the BMP as Windows' C runtime applies it (Latin-1 and the
// common alphabets); used where the system lower-cases text.
char16_t WideLower(char16_t c);
std::u16string WideLowerText(std::u16string_view text);

#endif  // KESTRUN_BASE_TEXT_H_
