/*
 * Expands a printf-style pattern in one left-to-right pass: plain text is copied, and each
 * conversion becomes digits or text that Pad fits to the field width. A conversion is parsed in a
 * fixed order: flags, width, precision, length prefix, letter. Arguments are taken in order, and
 * the length prefix, not the argument's own type, decides how many bits of an integer are shown.
 */
#include "platform/format.h"

#include <vector>

int64_t FormatArg::AsSigned() const {
  switch (kind_) {
    case Kind::kSigned: return signed_;
    case Kind::kUnsigned: return static_cast<int64_t>(unsigned_);
    case Kind::kText: return 0;
  }
  return 0;
}

uint64_t FormatArg::AsUnsigned() const {
  switch (kind_) {
    case Kind::kSigned: return static_cast<uint64_t>(signed_);
    case Kind::kUnsigned: return unsigned_;
    case Kind::kText: return 0;
  }
  return 0;
}

namespace {

// Bits kept of an integer argument: 32 for kDefault, 16 for kShort, all 64 for kLong64.
enum class Length { kDefault, kShort, kLong64 };

// Remainders come lowest digit first, so each goes in at the front. The do-while makes 0 yield "0"
// instead of an empty string.
std::u16string Digits(uint64_t value, unsigned base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::u16string out;
  do {
    out.insert(out.begin(), static_cast<char16_t>(digits[value % base]));
    value /= base;
  } while (value != 0);
  return out;
}

// The width counts the sign and never cuts the body. Left alignment wins over zero fill, and zeros
// go after the sign: -5 in width 4 gives "-005" with zeros.
void Pad(std::u16string& out, std::u16string body, size_t width, bool left, bool zero,
         bool negative) {
  std::u16string sign = negative ? u"-" : u"";
  size_t length = body.size() + sign.size();
  if (length >= width) {
    out += sign;
    out += body;
  } else if (left) {
    out += sign;
    out += body;
    out.append(width - length, u' ');
  } else if (zero) {
    out += sign;
    out.append(width - length, u'0');
    out += body;
  } else {
    out.append(width - length, u' ');
    out += sign;
    out += body;
  }
}

}  // namespace

std::u16string FormatTextList(std::u16string_view pattern, std::initializer_list<FormatArg> args) {
  std::vector<const FormatArg*> list;
  for (const FormatArg& a : args) list.push_back(&a);
  size_t next = 0;
  std::u16string out;
  size_t i = 0;
  while (i < pattern.size()) {
    char16_t c = pattern[i];
    if (c != u'%') {
      out.push_back(c);
      ++i;
      continue;
    }
    // Kept so that an unknown or unfinished conversion can be copied out as written.
    size_t start = i++;
    if (i < pattern.size() && pattern[i] == u'%') {
      out.push_back(u'%');
      ++i;
      continue;
    }
    bool left = false;
    bool zero = false;
    // Flags are read before the width, so in "%03d" the 0 is a flag and 3 the width.
    while (i < pattern.size() && (pattern[i] == u'-' || pattern[i] == u'0')) {
      if (pattern[i] == u'-') left = true; else zero = true;
      ++i;
    }
    size_t width = 0;
    while (i < pattern.size() && pattern[i] >= u'0' && pattern[i] <= u'9') {
      width = width * 10 + (pattern[i] - u'0');
      ++i;
    }
    bool has_precision = false;
    size_t precision = 0;
    if (i < pattern.size() && pattern[i] == u'.') {
      has_precision = true;
      ++i;
      while (i < pattern.size() && pattern[i] >= u'0' && pattern[i] <= u'9') {
        precision = precision * 10 + (pattern[i] - u'0');
        ++i;
      }
    }
    Length length = Length::kDefault;
    // "ll" has to be tried before "l", or its second l would be read as the conversion letter.
    if (pattern.substr(i, 3) == u"I64") {
      length = Length::kLong64;
      i += 3;
    } else if (pattern.substr(i, 2) == u"ll") {
      length = Length::kLong64;
      i += 2;
    } else if (i < pattern.size() && pattern[i] == u'l') {
      length = Length::kLong64;  // long is 64-bit here as well
      ++i;
    } else if (i < pattern.size() && pattern[i] == u'h') {
      length = Length::kShort;
      ++i;
    }
    if (i >= pattern.size()) {
      out.append(pattern.substr(start));
      break;
    }
    char16_t conversion = pattern[i++];
    const FormatArg* arg = next < list.size() ? list[next] : nullptr;
    switch (conversion) {
      case u's': {
        ++next;
        std::u16string_view text = arg ? arg->text() : std::u16string_view();
        if (has_precision && text.size() > precision) text = text.substr(0, precision);
        Pad(out, std::u16string(text), width, left, false, false);
        break;
      }
      case u'd':
      case u'i': {
        ++next;
        int64_t v = arg ? arg->AsSigned() : 0;
        // An unsigned 4294967295 shown with %d becomes -1 here.
        if (length == Length::kDefault) v = static_cast<int32_t>(v);
        if (length == Length::kShort) v = static_cast<int16_t>(v);
        // Negating as unsigned also works for the lowest int64_t, whose magnitude has no signed
        // form.
        uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        Pad(out, Digits(magnitude, 10, false), width, left, zero, v < 0);
        break;
      }
      case u'u':
      case u'x':
      case u'X': {
        ++next;
        uint64_t v = arg ? arg->AsUnsigned() : 0;
        // Drops the sign extension of a negative argument: -1 with %x gives ffffffff, not sixteen
        // f's.
        if (length == Length::kDefault) v = static_cast<uint32_t>(v);
        if (length == Length::kShort) v = static_cast<uint16_t>(v);
        unsigned base = conversion == u'u' ? 10 : 16;
        Pad(out, Digits(v, base, conversion == u'X'), width, left, zero, false);
        break;
      }
      case u'c': {
        ++next;
        char16_t ch = static_cast<char16_t>(arg ? arg->AsUnsigned() : 0);
        Pad(out, std::u16string(1, ch), width, left, false, false);
        break;
      }
      // Uses up no argument, so the next conversion still gets the current one.
      default:
        out.append(pattern.substr(start, i - start));
        break;
    }
  }
  return out;
}
