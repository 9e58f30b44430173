/*
 * Parses an initialisation file into sections of key and value entries and answers lookups without
 * regard to case. Load reads the whole file and hands the bytes to Parse, which decodes them to
 * UTF-16 and then splits them into lines. Repeated sections and keys are all stored in file order,
 * and lookups take the first match, so Get does not see the later ones.
 */
#include "platform/settings_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/text.h"

namespace {

std::u16string DecodeUtf16(std::string_view bytes, bool big_endian) {
  std::u16string text;
  text.reserve(bytes.size() / 2);
  // The bound leaves out an odd last byte. The bytes 41 00 give U+0041 in little-endian order.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    unsigned char a = static_cast<unsigned char>(bytes[i]);
    unsigned char b = static_cast<unsigned char>(bytes[i + 1]);
    text.push_back(big_endian ? static_cast<char16_t>((a << 8) | b) : static_cast<char16_t>((b << 8) | a));
  }
  return text;
}

std::u16string DecodeFile(std::string_view bytes) {
  // The byte-order mark picks the encoding and is cut off; bytes without one are read as UTF-8.
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') return DecodeUtf16(bytes.substr(2), false);
  if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') return DecodeUtf16(bytes.substr(2), true);
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return Utf8ToUtf16(bytes);
}

// A byte-order mark counts as blank, so one left at the edge of a line does not become part of a
// name.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == 0xFEFF; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Removes one matching pair of quotes. Parse trims before this call, so blanks inside the quotes
// are kept. The size test leaves a lone quote as it is.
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

}  // namespace

SettingsFile SettingsFile::Parse(std::string_view bytes) {
  SettingsFile file;
  std::u16string text = DecodeFile(bytes);
  Section* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of(u"\r\n", pos);
    if (end == std::u16string::npos) end = text.size();
    std::u16string_view line = Trim(std::u16string_view(text).substr(pos, end - pos));
    pos = end;
    // CR, LF and CR LF each end one line, because an LF right after a CR is skipped with it.
    if (pos < text.size() && text[pos] == u'\r') ++pos;
    if (pos < text.size() && text[pos] == u'\n') ++pos;

    if (line.empty() || line.front() == u';') continue;
    if (line.front() == u'[') {
      size_t close = line.find(u']');
      // A header without its closing bracket is passed over, and the entries after it still go to
      // the section before.
      if (close == std::u16string_view::npos) continue;
      file.sections_.push_back(Section{std::u16string(Trim(line.substr(1, close - 1))), {}});
      // Taken anew after each push_back, which may move the sections and leave an older pointer
      // dangling.
      current = &file.sections_.back();
      continue;
    }
    // The first equals sign splits the line, so "a=b=c" is key "a" with value "b=c".
    size_t equals = line.find(u'=');
    if (current == nullptr || equals == std::u16string_view::npos) continue;
    current->entries.push_back(Entry{std::u16string(Trim(line.substr(0, equals))),
                                     std::u16string(Unquote(Trim(line.substr(equals + 1))))});
  }
  return file;
}

std::optional<SettingsFile> SettingsFile::Load(const std::string& linux_path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
  int fd = open(linux_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char chunk[8192];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, which the caller reads to learn why the load failed.
      int saved = errno;
      close(fd);
      errno = saved;
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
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

// The result points into this object and must not outlive it.
const SettingsFile::Section* SettingsFile::FindSection(std::u16string_view name) const {
  for (const Section& section : sections_) {
    if (SameName(section.name, name)) return &section;
  }
  return nullptr;
}

std::optional<std::u16string> SettingsFile::Get(std::u16string_view section, std::u16string_view key) const {
  const Section* found = FindSection(section);
  if (found == nullptr) return std::nullopt;
  for (const Entry& entry : found->entries) {
    if (SameName(entry.key, key)) return entry.value;
  }
  return std::nullopt;
}
