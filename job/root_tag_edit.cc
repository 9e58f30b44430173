/*
 * Finds the root element's start tag by a light scan of the document and splices an attribute
 * value into the original bytes. DetectLayout picks the unit width and byte order, and Units then
 * lets the scan work on code unit indexes whatever the encoding. FindRootTag steps over the
 * prolog, and SetRootAttribute walks the attributes until it meets the name or the end of the tag.
 * Indexes become byte offsets only when the result is put together, so the bytes around the change
 * are copied unaltered.
 */
#include "job/root_tag_edit.h"

#include <cstdint>

namespace {

struct Layout {
  size_t start = 0;  // first byte after a byte-order mark
  int width = 1;     // bytes per code unit
  bool big_endian = false;
};

// The 0xFF given past the end can equal a prefix byte: the single byte FE passes as the mark FE
// FF.
uint8_t Byte(std::string_view bytes, size_t i) { return i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : 0xFF; }

bool Starts(std::string_view bytes, std::initializer_list<int> prefix) {
  size_t i = 0;
  for (int b : prefix) {
    if (Byte(bytes, i++) != b) return false;
  }
  return true;
}

Layout DetectLayout(std::string_view b) {
  if (Starts(b, {0xEF, 0xBB, 0xBF})) return {3, 1, false};
  if (Starts(b, {0xFE, 0xFF})) return {2, 2, true};
  if (Starts(b, {0xFF, 0xFE})) return {2, 2, false};
  // Without a mark, UTF-16 is recognised by a leading '<', whose zero byte comes first in
  // big-endian order and second in little-endian.
  if (Starts(b, {0x00, 0x3C})) return {0, 2, true};
  if (Starts(b, {0x3C, 0x00})) return {0, 2, false};
  return {0, 1, false};
}

// The document read as code units; a unit's bytes start at
// layout.start + index * width.
class Units {
 public:
  // The caller must ensure that bytes.size() >= layout.start, or the unsigned subtraction wraps.
  // An odd last byte belongs to no unit. Only a view is kept, so the bytes must outlive this
  // object.
  Units(std::string_view bytes, Layout layout)
      : bytes_(bytes), layout_(layout), size_((bytes.size() - layout.start) / static_cast<size_t>(layout.width)) {}

  size_t size() const { return size_; }
  // The unit at `i`; 0 past the end.
  uint32_t at(size_t i) const {
    // Zero equals no markup character, so scans may look at or past the end without a check of
    // their own.
    if (i >= size_) return 0;
    uint32_t value = 0;
    for (int k = 0; k < layout_.width; ++k) {
      // For the big-endian bytes 00 3C the shifts are 8 and then 0, which gives 0x3C;
      // little-endian 3C 00 uses 0 and then 8.
      int shift = layout_.big_endian ? 8 * (layout_.width - 1 - k) : 8 * k;
      value |= static_cast<uint32_t>(Byte(bytes_, ByteOffset(i) + k)) << shift;
    }
    return value;
  }
  bool Matches(size_t i, std::string_view ascii) const {
    for (size_t k = 0; k < ascii.size(); ++k) {
      if (at(i + k) != static_cast<unsigned char>(ascii[k])) return false;
    }
    return true;
  }
  // The index of the next occurrence of `ascii` at or after `i`, or size().
  size_t Find(size_t i, std::string_view ascii) const {
    for (; i < size_; ++i) {
      if (Matches(i, ascii)) return i;
    }
    return size_;
  }
  // With a two-byte mark and two-byte units, index 3 starts at byte 2 + 3 * 2 = 8.
  size_t ByteOffset(size_t i) const { return layout_.start + i * layout_.width; }
  std::string Encode(std::string_view ascii) const {
    std::string out;
    for (char c : ascii) {
      for (int k = 0; k < layout_.width; ++k) {
        int shift = layout_.big_endian ? 8 * (layout_.width - 1 - k) : 8 * k;
        // '1' (0x31) becomes 31 00 in little-endian and 00 31 in big-endian UTF-16.
        out.push_back(static_cast<char>((static_cast<uint32_t>(static_cast<unsigned char>(c)) >> shift) & 0xFF));
      }
    }
    return out;
  }

 private:
  std::string_view bytes_;
  Layout layout_;
  size_t size_;
};

bool IsSpace(uint32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Skips a document type declaration starting at `i` (at "<!DOCTYPE"): quoted
// literals, and an internal subset in brackets with its own comments,
// processing instructions and quoted literals.
size_t SkipDoctype(const Units& u, size_t i) {
  int depth = 0;
  // 9 is the length of "<!DOCTYPE".
  for (i += 9; i < u.size(); ++i) {
    uint32_t c = u.at(i);
    if (c == '"' || c == '\'') {
      size_t close = i + 1;
      while (close < u.size() && u.at(close) != c) ++close;
      i = close;
    } else if (depth > 0 && u.Matches(i, "<!--")) {
      // Lands on the last character of "-->", and the loop's ++i steps past it: a match at 20
      // gives 22, then 23. With no match the index passes size() and the loop ends.
      i = u.Find(i + 4, "-->") + 2;
    } else if (depth > 0 && u.Matches(i, "<?")) {
      i = u.Find(i + 2, "?>") + 1;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      --depth;
    } else if (c == '>' && depth <= 0) {
      // A '>' inside the brackets only closes an inner declaration, so it counts only at depth 0.
      return i + 1;
    }
  }
  return u.size();
}

// The index of the '<' of the root element's start tag, or size().
size_t FindRootTag(const Units& u) {
  size_t i = 0;
  while (i < u.size()) {
    if (IsSpace(u.at(i)) || u.at(i) == 0xFEFF) {
      ++i;
    } else if (u.Matches(i, "<?")) {
      i = u.Find(i + 2, "?>") + 2;
    } else if (u.Matches(i, "<!--")) {
      i = u.Find(i + 4, "-->") + 3;
    } else if (u.Matches(i, "<!DOCTYPE")) {
      i = SkipDoctype(u, i);
    } else if (u.at(i) == '<' && u.at(i + 1) != '!' && u.at(i + 1) != '/' && i + 1 < u.size()) {
      // The bound on i + 1 matters because at() gives 0 past the end, so a lone final '<' would
      // otherwise pass as a tag.
      return i;
    } else {
      return u.size();
    }
  }
  return u.size();
}

bool EndsName(uint32_t c) { return IsSpace(c) || c == '=' || c == '/' || c == '>'; }

}  // namespace

bool SetRootAttribute(std::string_view bytes, std::string_view name, std::string_view value,
                      std::string* edited) {
  Layout layout = DetectLayout(bytes);
  // Input of the single byte FE is detected as a layout with start 2, which lies beyond its end;
  // Units must not be built from it.
  if (bytes.size() < layout.start) return false;
  Units u(bytes, layout);
  size_t i = FindRootTag(u);
  if (i >= u.size()) return false;

  // Tag name.
  ++i;
  while (i < u.size() && !EndsName(u.at(i))) ++i;
  size_t insert_at = i;   // after the tag name or the last attribute value
  uint32_t quote = '"';   // quote of the last attribute seen
  while (i < u.size()) {
    while (i < u.size() && IsSpace(u.at(i))) ++i;
    if (u.at(i) == '>' || u.at(i) == '/') break;
    size_t name_start = i;
    while (i < u.size() && !EndsName(u.at(i))) ++i;
    size_t name_end = i;
    while (i < u.size() && IsSpace(u.at(i))) ++i;
    // Input that ends before an '=' is refused here too, as at() then gives 0.
    if (u.at(i) != '=') return false;
    ++i;
    while (i < u.size() && IsSpace(u.at(i))) ++i;
    // Only the same quote closes the value, so the other kind, '>' and '/' may appear inside it.
    quote = u.at(i);
    if (quote != '"' && quote != '\'') return false;
    size_t value_start = ++i;
    while (i < u.size() && u.at(i) != quote) ++i;
    if (i >= u.size()) return false;
    size_t value_end = i++;
    insert_at = i;
    // Comparing lengths first keeps "backup_count_old" from matching "backup_count".
    if (name_end - name_start == name.size() && u.Matches(name_start, name)) {
      std::string out(bytes.substr(0, u.ByteOffset(value_start)));
      out += u.Encode(value);
      out += bytes.substr(u.ByteOffset(value_end));
      *edited = std::move(out);
      return true;
    }
  }
  // The loop also ends when the input runs out after a name or value; without a '>' or '/' there
  // is no complete tag to extend.
  if (i >= u.size()) return false;
  std::string quote_text(1, static_cast<char>(quote));
  std::string added = " " + std::string(name) + "=" + quote_text + std::string(value) + quote_text;
  // Inserting straight after the last value leaves any space before '>' in place: `a='1' >`
  // becomes `a='1' b='2' >`.
  std::string out(bytes.substr(0, u.ByteOffset(insert_at)));
  out += u.Encode(added);
  out += bytes.substr(u.ByteOffset(insert_at));
  *edited = std::move(out);
  return true;
}
