/*
 * Finds the catalog file an argument means, reads its backup sets and picks the piece that stands
 * for a chosen set. Open comes first: it turns a file, folder or piece into one path, checks the
 * header and stores that path in Linux and drive form. Sets and ForEachPath query through those
 * two stored paths. The free functions work on the list Sets produced and read no catalog
 * themselves.
 */
#include "cli/catalog_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "base/text.h"
#include "cli/arguments.h"
#include "cli/edition_choice.h"
#include "cli/files.h"
#include "cli/result_text.h"

namespace cli {
namespace {

bool EndsWithNoCase(const std::string& text, const std::string& tail) {
  if (text.size() < tail.size()) return false;
  // Only the text is lowered, so tail has to be given in lower case.
  for (size_t i = 0; i < tail.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[text.size() - tail.size() + i])) != tail[i]) return false;
  }
  return true;
}

// Whether the file starts with SQLite's header. False with `error`.
bool LooksLikeDatabase(const std::string& path, std::string* error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot read the catalog " + SystemError(path);
    return false;
  }
  char header[16] = {};
  ssize_t got = read(fd, header, sizeof header);
  close(fd);
  // The 15 characters and the closing zero byte of the literal make up the 16 bytes compared; a
  // shorter file fails on the count.
  if (got != static_cast<ssize_t>(sizeof header) || std::memcmp(header, "SQLite format 3", 16) != 0) {
    *error = path + " is not a Kestrun catalog";
    return false;
  }
  return true;
}

// The one ".CAL" file of a folder; empty when there is none or several.
std::string OnlyCatalogIn(const std::string& folder) {
  std::string found;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return found;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() > 4 && EndsWithNoCase(name, ".cal")) {
      found = folder + "/" + name;
      ++count;
    }
  }
  closedir(dir);
  // With several catalogs no guess is made; the caller reports the empty path as not found.
  return count == 1 ? found : std::string();
}

}  // namespace

bool CatalogAccess::Open(const std::string& argument, const DriveMap& drives, std::string* error) {
  std::string path = AbsolutePath(argument);
  if (!Exists(path)) {
    *error = "no catalog at " + path;
    return false;
  }
  if (IsDirectory(path)) {
    std::string inside = path + "/" + kCatalogFileName;
    // Edition 2 names a job's catalog after the job: the folder's only one.
    if (!Exists(inside) && LoadedEdition() == 2) inside = OnlyCatalogIn(path);
    if (inside.empty() || !Exists(inside)) {
      *error = "no catalog in the folder " + path + " (looked for \"" + kCatalogFileName + "\")";
      return false;
    }
    path = inside;
  } else if (EndsWithNoCase(path, ".kbf")) {
    if (LoadedEdition() == 2) {
      *error = "edition 2 cannot find a piece's catalog: name the catalog or its folder";
      return false;
    }
    char16_t found[260] = {};
    // Starts at a value the test below refuses, so a call that leaves kind alone does not pass.
    int32_t kind = 3;
    std::u16string piece = drives.ToDrivePath(path);
    int32_t result = CheckFileType(piece.c_str(), found, &kind);
    if (result != 0) {
      *error = "cannot find the catalog of the piece " + path + ": " +
               DescribeCode(result, JobResultText(result, true));
      return false;
    }
    if (kind != 0 && kind != 1) {
      *error = "no catalog beside the piece " + path + " records it";
      return false;
    }
    path = Utf16ToUtf8(drives.ToLinuxPath(found));
  }
  // The members are assigned only after this check, so a failed Open leaves them as they were.
  if (!LooksLikeDatabase(path, error)) return false;
  linux_path_ = path;
  drive_path_ = drives.ToDrivePath(path);
  return true;
}

bool CatalogAccess::Check(int32_t result, const char* what, std::string* error) const {
  if (result == 0) return true;
  *error = std::string(what) + " of " + linux_path_ + " failed: " + DescribeCode(result, SqliteText(result));
  return false;
}

bool CatalogAccess::Sets(std::vector<BackupSet>* sets, std::string* error) const {
  std::list<BKBackupFileEntry> pieces;
  if (!Check(GetBackupSet(drive_path_.c_str(), pieces), "reading the sets", error)) return false;
  // Keyed by time, the map both groups the pieces and yields the sets oldest first. Pieces timed
  // 500, 300, 500 become set 1 with one piece and set 2 with two. One piece with a password marks
  // its whole set encrypted, and the state is that of the piece read last.
  std::map<int64_t, BackupSet> by_time;
  for (BKBackupFileEntry& piece : pieces) {
    BackupSet& set = by_time[piece.backup_time];
    set.backup_time = piece.backup_time;
    set.state = piece.state;
    set.encrypted = set.encrypted || !piece.password.empty();
    // Moves the piece away, so it must follow the lines that read its fields.
    set.pieces.push_back(std::move(piece));
  }
  sets->clear();
  for (auto& [time, set] : by_time) {
    std::stable_sort(set.pieces.begin(), set.pieces.end(),
                     [](const BKBackupFileEntry& a, const BKBackupFileEntry& b) { return a.seq < b.seq; });
    set.number = static_cast<int>(sets->size()) + 1;
    sets->push_back(std::move(set));
  }
  return true;
}

bool CatalogAccess::ForEachPath(const CatalogEntryReader::Selection& selection,
                                const CatalogEntryReader::PathVisitor& visit, std::string* error) const {
  CatalogEntryReader reader;
  // The reader keeps the code of its last call, so one error path serves a failure of either.
  if (reader.Open(linux_path_, drive_path_) == 0 && reader.ForEachPath(selection, visit) == 0) return true;
  *error = "reading the entries of " + linux_path_ + " failed: " +
           DescribeCode(reader.LastResult(), SqliteText(reader.LastResult()));
  const std::string message = Utf16ToUtf8(reader.ErrorMessage());
  if (!message.empty() && message != SqliteText(reader.LastResult())) *error += " (" + message + ")";
  return false;
}

const char* SetStateName(int32_t state) {
  switch (state) {
    case 0:
      return "full";
    case 1:
      return "incremental";
    case 2:
      return "kept";
    case 3:
      return "retired";
    case 5:
      return "hidden";
    default:
      return "unknown";
  }
}

int SetNumberOf(const std::vector<BackupSet>& sets, int64_t backup_time) {
  for (const BackupSet& set : sets) {
    if (set.backup_time == backup_time) return set.number;
  }
  // Zero cannot be a real set number, as Sets counts from 1.
  return 0;
}

bool FindSetPiece(const std::vector<BackupSet>& sets, const std::string& argument, const DriveMap& drives,
                  std::u16string* piece_path, std::string* error) {
  // An argument that parses as a number in this range is taken only as a set number and does not
  // fall back to a path.
  if (std::optional<long long> number = ParseNumber(argument, 1, 1 << 30)) {
    for (const BackupSet& set : sets) {
      if (set.number == *number && !set.pieces.empty()) {
        *piece_path = set.pieces.front().path;
        return true;
      }
    }
    *error = "the catalog has no set " + argument + " (it has " + std::to_string(sets.size()) + ")";
    return false;
  }
  std::u16string wanted = drives.ToDrivePath(AbsolutePath(argument));
  // The exact path is sought through all sets first, so a full match wins even if other pieces
  // share its file name.
  for (const BackupSet& set : sets) {
    for (const BKBackupFileEntry& piece : set.pieces) {
      if (piece.path == wanted) {
        *piece_path = piece.path;
        return true;
      }
    }
  }
  // A piece that was moved is known by its file name, as the catalog knows
  // it (ASCII letters without regard to case).
  auto name_of = [](const std::u16string& path) {
    // Without a backslash find_last_of gives npos, and adding 1 wraps to 0, so the whole string is
    // the name.
    std::u16string name = path.substr(path.find_last_of(u'\\') + 1);
    for (char16_t& c : name) {
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    return name;
  };
  const BKBackupFileEntry* found = nullptr;
  for (const BackupSet& set : sets) {
    for (const BKBackupFileEntry& piece : set.pieces) {
      if (name_of(piece.path) != name_of(wanted)) continue;
      // The search goes on after the first match just to detect a second one, since picking either
      // could query the wrong set.
      if (found != nullptr) {
        *error = "several pieces are named like " + argument + "; give the set number";
        return false;
      }
      found = &piece;
    }
  }
  if (found != nullptr) {
    *piece_path = found->path;
    return true;
  }
  *error = "the catalog records no piece " + argument;
  return false;
}

}  // namespace cli
