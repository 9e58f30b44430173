/*
 * Keeps an INI file as a list of raw lines, so that inserting an entry leaves the text of the
 * others alone. Load splits the bytes into lines_ and notes the line ending and whether the text
 * was UTF-16. Entries and Add parse those lines afresh on each call, and Save joins them again.
 * Load has to come first, because it also sets the path that Save writes to.
 */
#include "cli/ini_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "cli/files.h"
#include "cli/text.h"

namespace cli {
namespace {

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.substr(begin, end - begin);
}

std::string Lower(std::string text) {
  // tolower is undefined for negative values, which a plain char above 127 can be; hence the cast.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The section name of a "[name]" line, or nullopt.
std::optional<std::string> SectionName(const std::string& line) {
  std::string trimmed = Trim(line);
  if (trimmed.size() < 2 || trimmed.front() != '[') return std::nullopt;
  size_t close = trimmed.find(']');
  if (close == std::string::npos) return std::nullopt;
  // Text after the bracket is ignored: "[ Drives ] x" gives "Drives".
  return Trim(trimmed.substr(1, close - 1));
}

bool ParseEntry(const std::string& line, std::string* key, std::string* value) {
  std::string trimmed = Trim(line);
  if (trimmed.empty() || trimmed[0] == ';') return false;
  size_t equals = trimmed.find('=');
  if (equals == std::string::npos) return false;
  *key = Trim(trimmed.substr(0, equals));
  *value = Trim(trimmed.substr(equals + 1));
  // Blanks are trimmed before the quotes come off, so blanks inside quotes survive: k = " a "
  // yields a value of three characters. The size test keeps a lone quote from being taken for a
  // pair.
  if (value->size() >= 2 && (value->front() == '"' || value->front() == '\'') &&
      value->back() == value->front()) {
    *value = value->substr(1, value->size() - 2);
  }
  return true;
}

std::string DecodeUtf16(const std::string& bytes, bool big_endian) {
  std::u16string units;
  // Starts behind the two bytes of the mark; an odd byte at the end is dropped. In little-endian
  // order the bytes 44 00 make the unit 0x0044.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    uint8_t a = static_cast<uint8_t>(bytes[i]);
    uint8_t b = static_cast<uint8_t>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a)));
  }
  return ToLinuxBytes(units);
}

}  // namespace

bool IniFile::Load(const std::string& path, std::string* error) {
  path_ = path;
  lines_.clear();
  std::string bytes;
  if (!ReadWholeFile(path, &bytes, error)) {
    if (errno == ENOENT) {
      error->clear();
      return true;
    }
    return false;
  }
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE) {
    bytes = DecodeUtf16(bytes, false);
    utf16_ = true;
  } else if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFE &&
             static_cast<uint8_t>(bytes[1]) == 0xFF) {
    bytes = DecodeUtf16(bytes, true);
    utf16_ = true;
  } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    bytes.erase(0, 3);
    // As a line of its own the mark cannot hide a "[name]" that opens the file.
    lines_.push_back("\xEF\xBB\xBF");  // kept in front of the first line on save
  }
  if (bytes.find("\r\n") != std::string::npos) line_end_ = "\r\n";
  std::string line;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\r' || c == '\n') {
      lines_.push_back(line);
      line.clear();
      // CR followed by LF is one line end, not two; a lone CR ends a line as well.
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      line.push_back(c);
    }
  }
  // A last line without a line end is kept too, and Save then gives it one.
  if (!line.empty()) lines_.push_back(line);
  return true;
}

std::vector<std::pair<std::string, std::string>> IniFile::Entries(const std::string& section) const {
  std::vector<std::pair<std::string, std::string>> entries;
  std::string wanted = Lower(section);
  bool inside = false;
  bool seen = false;
  for (const std::string& line : lines_) {
    if (std::optional<std::string> name = SectionName(line)) {
      if (inside) break;  // only the first section of a name counts
      inside = !seen && Lower(*name) == wanted;
      seen = seen || inside;
      continue;
    }
    std::string key, value;
    // Entries above the first section header belong to no section and are skipped.
    if (!inside || !ParseEntry(line, &key, &value)) continue;
    bool duplicate = std::any_of(entries.begin(), entries.end(),
                                 [&](const auto& e) { return Lower(e.first) == Lower(key); });
    if (!duplicate) entries.emplace_back(key, value);
  }
  return entries;
}

void IniFile::Add(const std::string& section, const std::string& key, const std::string& value) {
  std::string entry = key + "=\"" + value + "\"";
  std::string wanted = Lower(section);
  size_t section_line = lines_.size();
  for (size_t i = 0; i < lines_.size(); ++i) {
    std::optional<std::string> name = SectionName(lines_[i]);
    if (name && Lower(*name) == wanted) {
      section_line = i;
      break;
    }
  }
  // The index one past the end stands for "no such section".
  if (section_line == lines_.size()) {
    if (!lines_.empty() && !Trim(lines_.back()).empty()) lines_.push_back("");
    lines_.push_back("[" + section + "]");
    lines_.push_back(entry);
    return;
  }
  // After the section's last entry, before blank lines that lead to the next one.
  size_t insert_at = section_line + 1;
  // With the header at 0, an entry at 1, a blank line at 2 and the next header at 3, insert_at
  // ends as 2. Comment lines are not blank, so the new entry goes below them.
  for (size_t i = section_line + 1; i < lines_.size() && !SectionName(lines_[i]); ++i) {
    if (!Trim(lines_[i]).empty()) insert_at = i + 1;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert_at), entry);
}

bool IniFile::Save(std::string* error) const {
  if (utf16_) {
    *error = path_ + " is stored in UTF-16; add the entry by hand";
    return false;
  }
  std::string bytes;
  for (size_t i = 0; i < lines_.size(); ++i) {
    // The mark gets no line end, which would otherwise put an empty line at the top of the file.
    if (i == 0 && lines_[0] == "\xEF\xBB\xBF") {
      bytes += lines_[0];
      continue;
    }
    bytes += lines_[i];
    bytes += line_end_;
  }
  return WriteFileAtomically(path_, bytes, 0644, error);
}

}  // namespace cli
