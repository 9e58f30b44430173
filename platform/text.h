// UTF-16 text, the engine's only text form, and its conversions.
//
// Conversions are lossless for what Linux can hold: bytes that are not UTF-8
// become U+DC80 + byte and turn back into the same byte. UTF-16 that holds a
// lone surrogate outside that range becomes U+FFFD in UTF-8.
#ifndef KESTRUN_PLATFORM_TEXT_H_
#define KESTRUN_PLATFORM_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Length of a NUL-terminated UTF-16 text; 0 for null.
size_t TextLength(const char16_t* text);

// Copies `source` into a fixed field of `capacity` units, cutting it to
// capacity - 1 units and always NUL-terminating (capacity must be > 0).
void CopyToField(char16_t* field, size_t capacity, std::u16string_view source);

// ASCII-only case mapping, as the catalog's LIKE and drive letters use.
char16_t AsciiUpper(char16_t c);
char16_t AsciiLower(char16_t c);

// towlower for the BMP as Windows' C runtime applies it (Latin-1 and the
// common alphabets); used where the system lower-cases text.
char16_t WideLower(char16_t c);
std::u16string WideLowerText(std::u16string_view text);

#endif  // KESTRUN_PLATFORM_TEXT_H_
