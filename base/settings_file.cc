/*
 * Turns the bytes of an ini file into an ordered list of sections that can be searched by name,
 * and inserts single entries into such bytes. Parse decodes the whole text to UTF-16 and then
 * sorts its lines into headers, entries and ignored lines. AddEntry splits the raw bytes instead
 * and decodes one line at a time, so that its offsets stay byte offsets into the caller's string.
 * Both use the same line splitting, header and name rules, so an added entry lands in the section
 * that a later lookup finds first.
 */
#include "base/settings_file.h"

#include <cerrno>

#include "base/file_io.h"
#include "base/text.h"

namespace {

// Takes the bytes after the mark, two per code unit. An odd last byte is dropped: 5 bytes give 2
// units. Surrogates pass through unchecked.
std::u16string DecodeUtf16(std::string_view bytes, bool big_endian) {
  std::u16string text;
  text.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Without the cast a byte from 0x80 up could be negative, and its sign bits would overwrite
    // the other half of the unit.
    unsigned char a = static_cast<unsigned char>(bytes[i]);
    unsigned char b = static_cast<unsigned char>(bytes[i + 1]);
    text.push_back(big_endian ? static_cast<char16_t>((a << 8) | b) : static_cast<char16_t>((b << 8) | a));
  }
  return text;
}

bool IsUtf16(std::string_view bytes) {
  return bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
}

std::u16string DecodeFile(std::string_view bytes) {
  if (IsUtf16(bytes)) return DecodeUtf16(bytes.substr(2), bytes[0] == '\xFE');
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return Utf8ToUtf16(bytes);
}

// U+FEFF counts as blank because AddEntry decodes lines without removing a UTF-8 mark. Trimming
// takes it off the first line, which is then still seen as a header.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == 0xFEFF; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The size check keeps a lone quote as it is, since it would otherwise match itself. A value of
// two quotes becomes empty, and quotes of different kinds stay.
std::u16string_view Unquote(std::u16string_view value) {
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (WideLower(a[i]) != WideLower(b[i])) return false;
  }
  return true;
}

// The section name of a trimmed line "[name]", or nullopt for other lines.
std::optional<std::u16string_view> SectionHeader(std::u16string_view line) {
  if (line.empty() || line.front() != u'[') return std::nullopt;
  size_t close = line.find(u']');
  if (close == std::u16string_view::npos) return std::nullopt;
  // The name ends at the first ']', and what follows is ignored: "[ A ] x" names the section "A".
  // The result is a view into the caller's text, which must outlive it.
  return Trim(line.substr(1, close - 1));
}

// One line of a text: [begin, end) is its content, `next` where the line
// after it starts (past its CR LF, LF or CR; `end` for an unended last line).
struct Line {
  size_t begin;
  size_t end;
  size_t next;
};

// Works on UTF-16 units for Parse and on raw bytes for AddEntry. Splitting UTF-8 by bytes is
// sound, as the bytes of a multi-byte character are all 0x80 or more and cannot look like CR or
// LF.
template <typename Char>
std::vector<Line> SplitLines(std::basic_string_view<Char> text) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = pos;
    while (end < text.size() && text[end] != Char('\r') && text[end] != Char('\n')) ++end;
    size_t next = end;
    // CR is tested before LF so that the pair counts as one line end: "a\r\nb" gives {0, 1, 3} and
    // {3, 4, 4}. A blank line still moves `next` forward, so the loop ends.
    if (next < text.size() && text[next] == Char('\r')) ++next;
    if (next < text.size() && text[next] == Char('\n')) ++next;
    lines.push_back({pos, end, next});
    pos = next;
  }
  return lines;
}

}  // namespace

SettingsFile SettingsFile::Parse(std::string_view bytes) {
  SettingsFile file;
  std::u16string text = DecodeFile(bytes);
  Section* current = nullptr;
  for (const Line& span : SplitLines<char16_t>(text)) {
    std::u16string_view line = Trim(std::u16string_view(text).substr(span.begin, span.end - span.begin));
    if (line.empty() || line.front() == u';') continue;
    if (line.front() == u'[') {
      std::optional<std::u16string_view> name = SectionHeader(line);
      // A '[' line without ']' does not close the current section, so the entries after it still
      // belong there.
      if (!name) continue;
      file.sections_.push_back(Section{std::u16string(*name), {}});
      // Adding a section can move the vector's storage, so the pointer is taken again after each
      // push.
      current = &file.sections_.back();
      continue;
    }
    // The first '=' splits the line: "a=b=c" has the key "a" and the value "b=c".
    size_t equals = line.find(u'=');
    if (current == nullptr || equals == std::u16string_view::npos) continue;
    current->entries.push_back(Entry{std::u16string(Trim(line.substr(0, equals))),
                                     std::u16string(Unquote(Trim(line.substr(equals + 1))))});
  }
  return file;
}

std::optional<SettingsFile> SettingsFile::Load(const std::string& linux_path) {
  std::string bytes;
  if (int error = ReadFileBytes(linux_path, &bytes)) {
    // ReadFileBytes returns the error number itself, and zero for success.
    errno = error;
    return std::nullopt;
  }
  return Parse(bytes);
}

std::vector<std::u16string> SettingsFile::SectionNames() const {
  std::vector<std::u16string> names;
  for (const Section& section : sections_) {
    bool seen = false;
    for (const std::u16string& name : names) seen = seen || SameName(name, section.name);
    if (!seen) names.push_back(section.name);
  }
  return names;
}

const SettingsFile::Section* SettingsFile::FindSection(std::u16string_view name) const {
  for (const Section& section : sections_) {
    // The pointer leads into sections_, so it is good only while this object lives unchanged.
    if (SameName(section.name, name)) return &section;
  }
  return nullptr;
}

std::optional<std::u16string> SettingsFile::Get(std::u16string_view section, std::u16string_view key) const {
  const Section* found = FindSection(section);
  if (found == nullptr) return std::nullopt;
  // Later sections of the same name are not searched, even when the key is missing from the first.
  for (const Entry& entry : found->entries) {
    if (SameName(entry.key, key)) return entry.value;
  }
  return std::nullopt;
}

bool SettingsFile::AddEntry(std::string* bytes, std::u16string_view section, std::u16string_view key,
                            std::u16string_view value) {
  if (IsUtf16(*bytes)) return false;
  // One CR LF anywhere decides for the whole file. A file with lone CRs gets LF.
  const std::string line_end = bytes->find("\r\n") != std::string::npos ? "\r\n" : "\n";
  // The quotes keep blanks at the ends of the value, which Parse would otherwise trim.
  std::u16string entry = std::u16string(key) + u"=\"" + std::u16string(value) + u"\"";
  std::string entry_line = Utf16ToUtf8(entry) + line_end;

  auto text_of = [&](const Line& line) {
    return Utf8ToUtf16(std::string_view(*bytes).substr(line.begin, line.end - line.begin));
  };
  std::vector<Line> lines = SplitLines<char>(*bytes);
  const Line* last_in_section = nullptr;  // the header, then each line that is not blank
  for (const Line& line : lines) {
    std::u16string text = text_of(line);
    std::optional<std::u16string_view> name = SectionHeader(Trim(text));
    if (last_in_section != nullptr) {
      // The next header ends the search, even one that repeats the section's name.
      if (name) break;
      if (!Trim(text).empty()) last_in_section = &line;
    } else if (name && SameName(*name, section)) {
      last_in_section = &line;
    }
  }
  if (last_in_section != nullptr) {
    // In "[A]\nx=1" the last line is {4, 7, 7}. Its `next` equals its `end`, so a line end goes in
    // first, or the entry would be glued to "x=1".
    bool ended = last_in_section->next > last_in_section->end;
    bytes->insert(last_in_section->next, ended ? entry_line : line_end + entry_line);
    return true;
  }
  if (!lines.empty()) {
    if (lines.back().next == lines.back().end) *bytes += line_end;
    // Adds the separating blank line unless the last line is blank already. The offsets in `lines`
    // still hold here, because so far bytes were only appended.
    if (!Trim(text_of(lines.back())).empty()) *bytes += line_end;
  }
  *bytes += Utf16ToUtf8(u"[" + std::u16string(section) + u"]") + line_end + entry_line;
  return true;
}
