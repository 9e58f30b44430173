// Initialisation files ("IOrvane.ini"): parsing, and adding entries.
//
// Encoding: UTF-16 LE or BE when the file starts with the matching byte-order
// mark, else UTF-8 (an UTF-8 mark is skipped; bytes that are not UTF-8 are
// kept as U+DC80 + byte). Lines end in CR LF, LF or CR.
//
// A line "[name]" starts a section (blanks around the name are dropped). A
// line "key=value" inside a section is an entry: blanks around key and value
// are dropped, then one pair of matching quotes ('...' or "...") around the
// whole value. Lines starting with ';' are comments; ';' later in a line is
// part of the value. Lines without '=' and lines before the first section are
// ignored. Section and key names compare without regard to case
// (WideLowerText); the first section of a name and the first key of a name in
// it are the ones that count.
//
// Adding an entry edits the bytes of a file: every byte that is there stays
// as it is, only a new line (and, when needed, a new section) is put in.
#ifndef KESTRUN_BASE_SETTINGS_FILE_H_
#define KESTRUN_BASE_SETTINGS_FILE_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class SettingsFile {
 public:
  struct Entry {
    std::u16string key;
    std::u16string value;
  };
  struct Section {
    std::u16string name;
    std::vector<Entry> entries;
  };

  // Parses the bytes of a file.
  static SettingsFile Parse(std::string_view bytes);

  // Reads and parses a Linux file; nullopt (errno set) when it cannot be read.
  static std::optional<SettingsFile> Load(const std::string& linux_path);

  // Section names in file order, each once (first spelling).
  std::vector<std::u16string> SectionNames() const;

  // The section of that name, or nullptr.
  const Section* FindSection(std::u16string_view name) const;

  // The value of key in section, or nullopt.
  std::optional<std::u16string> Get(std::u16string_view section, std::u16string_view key) const;

  // Adds the line key="value" to the file `bytes`: after the last line that
  // is not blank in the first section named `section` (so before the blank
  // lines that lead to the next section), else in a new section at the end,
  // set off by a blank line. New lines end in CR LF when the file has any,
  // else in LF. False, with `bytes` untouched, for a UTF-16 file: it is not
  // rewritten.
  static bool AddEntry(std::string* bytes, std::u16string_view section, std::u16string_view key,
                       std::u16string_view value);

 private:
  std::vector<Section> sections_;
};

#endif  // KESTRUN_BASE_SETTINGS_FILE_H_
