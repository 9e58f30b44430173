#include "base/name_escape.h"

#include "base/text.h"

std::u16string WindowsNameFromLinux(std::string_view linux_name) {
  std::u16string decoded = Utf8ToUtf16(linux_name);
  std::u16string name;
  name.reserve(decoded.size());
  for (char16_t c : decoded) {
    if (c == u'\\') {
      name.push_back(kEscapedBackslash);
    } else if (c == kEscapedBackslash) {
      // A real U+F05C in a Linux name would come back as a backslash; carry
      // its three UTF-8 bytes as escaped bytes instead, so it comes back
      // as itself.
      for (char16_t byte : {0xEF, 0x81, 0x9C}) name.push_back(static_cast<char16_t>(0xDC00 + byte));
    } else {
      name.push_back(c);
    }
  }
  return name;
}

std::string LinuxNameFromWindows(std::u16string_view windows_name) {
  std::u16string name(windows_name);
  for (char16_t& c : name) {
    if (c == kEscapedBackslash) c = u'\\';
  }
  return Utf16ToUtf8(name);
}
