/*
 * Reads a drive letter from text, finds the recorder that the settings give to a letter, and
 * renames a finished image so that its path is free again. ParseDiscLetter yields the upper-case
 * form that HomeRecorder compares with. No state is kept: the next disc number is found from the
 * names on disk.
 */
#include "cli/disc_recorders.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/settings_file.h"
#include "base/text.h"

namespace cli {
namespace {

// Moves at most this many finished discs of one image name aside.
constexpr int kMostDiscs = 9999;

}  // namespace

std::optional<char16_t> ParseDiscLetter(const std::string& text) {
  std::string letter = text;
  // The backslash goes before the colon, so "e:\" shrinks to "e:" and then "e", while "E\" stays
  // two long and is refused.
  if (letter.size() == 3 && letter[2] == '\\') letter.pop_back();
  if (letter.size() == 2 && letter[1] == ':') letter.pop_back();
  if (letter.size() != 1) return std::nullopt;
  char c = letter[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z' || c == 'C') return std::nullopt;
  return static_cast<char16_t>(c);
}

std::optional<RecorderEntry> HomeRecorder(const std::string& bytes, char16_t letter) {
  const SettingsFile settings = SettingsFile::Parse(bytes);
  const SettingsFile::Section* section = settings.FindSection(u"RECORDERS");
  if (section == nullptr) return std::nullopt;
  for (const SettingsFile::Entry& entry : section->entries) {
    std::optional<RecorderEntry> recorder = ParseRecorderEntry(entry.key, Utf16ToUtf8(entry.value));
    if (recorder && recorder->letter == letter) return recorder;
  }
  return std::nullopt;
}

std::optional<std::string> MoveFinishedImage(const std::string& image, std::string* error) {
  const size_t slash = image.find_last_of('/');
  const size_t dot = image.find_last_of('.');
  // A dot counts only inside the file name, and not right after a slash: "/srv/v1.2/disc" and
  // "/srv/.iso" have no extension here.
  const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string stem = has_extension ? image.substr(0, dot) : image;
  const std::string extension = has_extension ? image.substr(dot) : "";
  for (int n = 1; n <= kMostDiscs; ++n) {
    const std::string moved = stem + "-disc" + std::to_string(n) + extension;
    // Never replaces an earlier disc: the new name is taken atomically.
    if (renameat2(AT_FDCWD, image.c_str(), AT_FDCWD, moved.c_str(), RENAME_NOREPLACE) == 0) return moved;
    // Only a taken name leads to the next number; other errors, such as a missing image, end the
    // search at once.
    if (errno != EEXIST) {
      *error = "cannot move the finished disc image " + image + " to " + moved + ": " + std::strerror(errno);
      return std::nullopt;
    }
  }
  *error = "no free name is left beside " + image;
  return std::nullopt;
}

}  // namespace cli
