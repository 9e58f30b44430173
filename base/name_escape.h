// Names that Windows syntax cannot carry, carried anyway.
//
// A Linux file name is any byte string without '/' and NUL. In the engine it
// becomes UTF-16 as follows, and turns back into the same bytes:
//   - valid UTF-8 becomes the same characters;
//   - a backslash byte (0x5C) becomes U+F05C, the private-use character that
//     Cygwin and WSL use for it, so that it is not taken for a separator;
//   - every byte that is not part of valid UTF-8 becomes U+DC80 + byte.
// The reverse mapping turns U+F05C into a backslash byte and U+DC80..U+DCFF
// into single bytes; everything else becomes UTF-8. A Linux name that really
// holds U+F05C carries it as its three escaped bytes, so it also round-trips.
#ifndef KESTRUN_BASE_NAME_ESCAPE_H_
#define KESTRUN_BASE_NAME_ESCAPE_H_

#include <string>
#include <string_view>

constexpr char16_t kEscapedBackslash = 0xF05C;

// One path component (no '/'), Linux bytes to engine text.
std::u16string WindowsNameFromLinux(std::string_view linux_name);

// One path component (no separators), engine text to Linux bytes.
std::string LinuxNameFromWindows(std::u16string_view windows_name);

#endif  // KESTRUN_BASE_NAME_ESCAPE_H_
