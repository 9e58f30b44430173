// Text conversions of the host: the library speaks UTF-16, the terminal and
// the file system speak bytes.
//
// Linux names are byte strings; the library carries bytes that are not UTF-8
// as U+DC80 + byte, so ToUtf16 turns such bytes into those units and
// ToLinuxBytes turns them back. ToDisplayUtf8 is for text people and JSON
// readers see: it never emits invalid UTF-8 (lone surrogates become U+FFFD).
#ifndef KESTRUN_CLI_TEXT_H_
#define KESTRUN_CLI_TEXT_H_

#include <string>
#include <string_view>

namespace cli {

std::u16string ToUtf16(std::string_view bytes);

// U+DC80..U+DCFF become single bytes; other lone surrogates become U+FFFD.
std::string ToLinuxBytes(std::u16string_view text);

// Like ToLinuxBytes, but every lone surrogate becomes U+FFFD.
std::string ToDisplayUtf8(std::u16string_view text);

// The NUL-terminated text, or empty for null.
std::u16string FromField(const char16_t* text);

}  // namespace cli

#endif  // KESTRUN_CLI_TEXT_H_
