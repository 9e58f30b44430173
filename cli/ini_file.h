// The settings file "IOrvane.ini" in the home, as the host reads and edits it.
//
// Parsing follows the library's reader: "[name]" starts a section, "key=value"
// lines inside a section are entries (blanks around key and value dropped,
// then one pair of matching quotes around the value), lines starting with ';'
// are comments, section and key names compare without regard to ASCII case,
// and the first section and first key of a name count. Files that start with
// a UTF-16 byte-order mark are read, never edited.
//
// Editing keeps every existing line as it is and only inserts new entry
// lines; the file is replaced atomically (a temporary file renamed over it).
#ifndef KESTRUN_CLI_INI_FILE_H_
#define KESTRUN_CLI_INI_FILE_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cli {

class IniFile {
 public:
  // Reads `path`; a missing file reads as empty. False with `error` set when
  // the file exists and cannot be read.
  bool Load(const std::string& path, std::string* error);

  // The entries of a section in file order (first key of a name only).
  std::vector<std::pair<std::string, std::string>> Entries(const std::string& section) const;

  // Adds `key=value` (the value quoted) at the end of the section, making the
  // section at the end of the file when there is none.
  void Add(const std::string& section, const std::string& key, const std::string& value);

  // Writes the file back to the path it was loaded from. False with `error`.
  bool Save(std::string* error) const;

 private:
  std::string path_;
  bool utf16_ = false;
  std::vector<std::string> lines_;
  std::string line_end_ = "\n";
};

}  // namespace cli

#endif  // KESTRUN_CLI_INI_FILE_H_
