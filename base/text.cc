/*
 * Converts between UTF-8 bytes and UTF-16 and lower-cases UTF-16 one unit at a time. Decoding
 * tries one sequence at each position and escapes a single byte when that fails. Both directions
 * to UTF-8 share one encoder, whose flag decides whether an escaped byte is restored or shown as
 * U+FFFD.
 */
#include "base/text.h"

#include <clocale>
#include <cwctype>

namespace {

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // U+1F4C1 leaves 0xF4C1 here. Its upper ten bits give 0xD83D and its lower ten 0xDCC1.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // The lead byte holds the top bits and each later byte six more: U+00E9 becomes C3 A9.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one well-formed UTF-8 sequence at `i`; returns its length, or 0
// when the bytes there are not a valid, shortest-form sequence.
size_t DecodeUtf8(std::string_view s, size_t i, char32_t* cp) {
  // The caller must pass an `i` inside the string, as this byte is read without a check.
  unsigned char b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  size_t len;
  char32_t value;
  // The smallest value that needs this many bytes. It exposes overlong forms: C0 80 decodes to 0,
  // which is below 0x80.
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2; value = b0 & 0x1F; min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3; value = b0 & 0x0F; min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4; value = b0 & 0x07; min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the string is refused before its missing bytes are read.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    value = (value << 6) | (b & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *cp = value;
  return len;
}

std::string EncodeUtf8(std::u16string_view utf16, bool keep_escaped_bytes) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char16_t u = utf16[i];
    // Pairs are tested before escaped bytes, because the second half of a pair can lie in the
    // escape range too: 0xDCC1 after 0xD83D belongs to U+1F4C1 and is not the byte C1.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      AppendUtf8(out, cp);
      ++i;
    } else if (u >= 0xDC80 && u <= 0xDCFF && keep_escaped_bytes) {
      // Undoes the escape of Utf8ToUtf16: 0xDCFF becomes the byte FF again.
      out.push_back(static_cast<char>(u - 0xDC00));
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp;
    size_t len = DecodeUtf8(utf8, i, &cp);
    if (len == 0) {
      // Only bytes from 0x80 up get here, so the unit lies in U+DC80 to U+DCFF. Just one byte is
      // consumed, so a good character after a broken lead survives: E2 41 gives U+DCE2 and 'A'.
      out.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(utf8[i])));
      ++i;
    } else {
      AppendUtf16(out, cp);
      i += len;
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) { return EncodeUtf8(utf16, true); }

std::string Utf16ToDisplayUtf8(std::u16string_view utf16) { return EncodeUtf8(utf16, false); }

char16_t AsciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? c - 32 : c; }
char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + 32 : c; }

char16_t WideLower(char16_t c) {
  if (c < 0x80) return AsciiLower(c);
  // Half of a pair, or an escaped byte, has no case of its own and must come through unchanged.
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  // towlower in the C.UTF-8 locale follows Unicode simple case mapping,
  // whatever locale the host program has set.
  static const locale_t utf8_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  // Without that locale, letters outside ASCII keep their case.
  if (utf8_locale == static_cast<locale_t>(0)) return c;
  wint_t lowered = towlower_l(static_cast<wint_t>(c), utf8_locale);
  // A result that does not fit one unit is dropped for the original, so text keeps its length.
  return lowered <= 0xFFFF ? static_cast<char16_t>(lowered) : c;
}

std::u16string WideLowerText(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) c = WideLower(c);
  return out;
}
