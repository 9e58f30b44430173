/*
 * Converts between byte strings and UTF-16 so that Linux names survive the round trip. ToUtf16
 * decodes what SequenceLength accepts and carries each other byte as a lone low surrogate;
 * FromUtf16 does the reverse for both public functions, which differ in whether those escapes
 * become bytes again.
 */
#include "cli/text.h"

#include <cstdint>

namespace cli {
namespace {

// Does no checking: the caller must have replaced lone surrogates already. U+20AC becomes E2 82
// AC.
void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Length of the valid UTF-8 sequence at `at` (1..4), or 0 when it is not one.
size_t SequenceLength(std::string_view bytes, size_t at, char32_t* code) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  // `at` must be inside `bytes`. The code is stored just when the sequence is valid.
  uint8_t lead = byte(at);
  if (lead < 0x80) {
    *code = lead;
    return 1;
  }
  size_t length;
  char32_t value;
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, and ToUtf16 then escapes its bytes one
  // at a time.
  if (at + length > bytes.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  // Refuses overlong forms (C0 AF would give 0x2F, below the minimum 0x80), values past Unicode's
  // end and encoded surrogates. If ED B2 80 were decoded to U+DC80, it would look like the escape
  // for the single byte 80.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
}

std::string FromUtf16(std::u16string_view text, bool keep_escaped_bytes) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t unit = text[i];
    // Pairs are tested before escapes, because a low half may itself lie in DC80..DCFF. D83D DE00
    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      char32_t c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      AppendUtf8(c, &out);
      ++i;
    } else if (unit >= 0xDC80 && unit <= 0xDCFF && keep_escaped_bytes) {
      out.push_back(static_cast<char>(unit - 0xDC00));
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(0xFFFD, &out);
    } else {
      AppendUtf8(unit, &out);
    }
  }
  return out;
}

}  // namespace

std::u16string ToUtf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  size_t at = 0;
  while (at < bytes.size()) {
    char32_t code = 0;
    size_t length = SequenceLength(bytes, at, &code);
    if (length == 0) {
      // ASCII bytes are valid by themselves, so a byte here is 0x80 or more and the unit falls in
      // DC80..DCFF. Advancing by one byte lets decoding resume at the next valid sequence.
      out.push_back(static_cast<char16_t>(0xDC00 + static_cast<uint8_t>(bytes[at])));
      ++at;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    at += length;
  }
  return out;
}

std::string ToLinuxBytes(std::u16string_view text) { return FromUtf16(text, true); }

std::string ToDisplayUtf8(std::u16string_view text) { return FromUtf16(text, false); }

std::u16string FromField(const char16_t* text) {
  return text == nullptr ? std::u16string() : std::u16string(text);
}

}  // namespace cli
