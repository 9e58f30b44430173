#include "catalog/nocase_collation.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

uint32_t UnitAt(const uint8_t* text, int index) {
  return text[2 * index] | (uint32_t{text[2 * index + 1]} << 8);
}

bool IsSurrogate(uint32_t unit) { return unit >= 0xD800 && unit < 0xE000; }

uint8_t FoldByte(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }

// True when the text has a unit whose comparison needs the UTF-8 form: a
// surrogate (its code point orders differently from its unit) or NUL.
bool NeedsUtf8Form(const uint8_t* text, int units) {
  for (int i = 0; i < units; ++i) {
    const uint32_t unit = UnitAt(text, i);
    if (unit == 0 || IsSurrogate(unit)) return true;
  }
  return false;
}

// SQLite's translation of UTF-16LE into UTF-8 (an odd last byte is dropped;
// a surrogate followed by any unit is combined with it).
std::string Utf8Form(const uint8_t* text, int units) {
  std::string out;
  out.reserve(static_cast<size_t>(units) * 3);
  for (int i = 0; i < units;) {
    uint32_t c = UnitAt(text, i++);
    if (IsSurrogate(c) && i < units) {
      const uint32_t c2 = UnitAt(text, i++);
      c = (c2 & 0x03FF) + ((c & 0x003F) << 10) + (((c & 0x03C0) + 0x0040) << 10);
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 + ((c >> 6) & 0x1F)));
      out.push_back(static_cast<char>(0x80 + (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 + ((c >> 12) & 0x0F)));
      out.push_back(static_cast<char>(0x80 + ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 + (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 + ((c >> 18) & 0x07)));
      out.push_back(static_cast<char>(0x80 + ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 + ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 + (c & 0x3F)));
    }
  }
  return out;
}

// The built-in NOCASE over UTF-8 bytes: folded bytes up to the shorter
// length or a NUL, then the longer text last.
int CompareUtf8Nocase(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] != 0 && FoldByte(a[i]) == FoldByte(b[i])) ++i;
  if (i < n) {
    int r = FoldByte(static_cast<uint8_t>(a[i])) - FoldByte(static_cast<uint8_t>(b[i]));
    if (r != 0) return r;
  }
  return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

}  // namespace

int CompareNocaseUtf16(void*, int bytes1, const void* text1, int bytes2, const void* text2) {
  const auto* a = static_cast<const uint8_t*>(text1);
  const auto* b = static_cast<const uint8_t*>(text2);
  const int units1 = bytes1 / 2;
  const int units2 = bytes2 / 2;
  if (NeedsUtf8Form(a, units1) || NeedsUtf8Form(b, units2)) {
    return CompareUtf8Nocase(Utf8Form(a, units1), Utf8Form(b, units2));
  }
  // Units outside the surrogates are code points, whose order UTF-8 keeps.
  const int n = std::min(units1, units2);
  for (int i = 0; i < n; ++i) {
    uint32_t x = UnitAt(a, i);
    uint32_t y = UnitAt(b, i);
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return x < y ? -1 : 1;
  }
  return units1 < units2 ? -1 : (units1 > units2 ? 1 : 0);
}

int RegisterNocaseUtf16(sqlite3* db) {
  return sqlite3_create_collation_v2(db, "NOCASE", SQLITE_UTF16LE, nullptr, CompareNocaseUtf16, nullptr);
}
