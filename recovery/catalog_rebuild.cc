/*
 * Turns a folder of pieces into a new catalog by reading their trailers, grouping the pieces into
 * sets and writing the rows of each set. RebuildCatalog takes one Rebuilder through Scan, Group
 * and Write in that order: Scan fills pieces_ and unreadable_, Group builds sets_ from them, and
 * Write reads sets_. The sets hold plain pointers to what pieces_ owns, so the pieces must live as
 * long as the sets. An unreadable trailer, a duplicate or a gap becomes a note in the report and
 * work goes on, while a failure that ends the run leaves its reason in the error text.
 */
#include "recovery/catalog_rebuild.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "base/text.h"
#include "catalog/catalog_store.h"
#include "container/cipher_state.h"
#include "container/packed_time.h"
#include "include/kestrun.h"
#include "platform/paths.h"
#include "platform/times.h"
#include "recovery/piece_file.h"
#include "recovery/trailer_items.h"

namespace {

struct FoundPiece {
  std::string linux_path;
  std::string file_name;
  TrailerContents trailer;
  std::u16string catalog_path;  // the path its rows name
};

// The map is ordered by piece number, so rbegin() is the highest piece found, whose trailer
// describes the set. The pointers own nothing.
struct FoundSet {
  PackedTime packed;
  std::u16string stem;  // lower-case container name without its extension
  std::map<uint16_t, FoundPiece*> pieces;  // by piece number
};

std::u16string NamePart(std::u16string_view path) {
  const size_t cut = path.rfind(u'\\');
  return std::u16string(cut == std::u16string_view::npos ? path : path.substr(cut + 1));
}

// The container name a piece's name comes from, lower-cased, without the
// extension (and without "_%03d" in an intermediate piece).
std::u16string StemOf(const TrailerContents& trailer) {
  std::u16string name = NamePart(trailer.piece_name);
  const size_t dot = name.rfind(u'.');
  if (dot != std::u16string::npos) name.resize(dot);
  // Only an intermediate piece loses its number: "Docs_002.KBF" gives "docs", while a final piece
  // of that name keeps "docs_002", as the digits then belong to the container's own name. The size
  // test leaves a bare "_002" whole, so that the stem is not empty.
  if (trailer.set.final_piece == 0 && name.size() > 4 && name[name.size() - 4] == u'_' &&
      std::all_of(name.end() - 3, name.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
    name.resize(name.size() - 4);
  }
  return WideLowerText(name);
}

bool EndsWithPieceExtension(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
  // of a UTF-8 name can be where char is signed.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".kbf";
}

// Local time (as a FILETIME count of local fields) to UTC. The offset is
// looked up once per quarter of an hour of local time, where every time-zone
// change falls, instead of once per item: the conversion costs more than all
// the rest of a row.
class LocalToUtc {
 public:
  // Adds the offset of the quarter hour that holds the time. In a zone two hours ahead of UTC,
  // 10:07 falls in the bucket starting at 10:00, which converts to 08:00; the offset of minus two
  // hours is kept and the result is 08:07. When the conversion fails the offset is 0 and the time
  // passes unchanged.
  int64_t Convert(int64_t local) {
    const int64_t bucket = local / kQuarterHour;
    auto found = offsets_.find(bucket);
    if (found == offsets_.end()) {
      const FILETIME start = Int64ToFileTime(bucket * kQuarterHour);
      FILETIME utc{};
      const int64_t offset =
          LocalFileTimeToFileTime(&start, &utc) ? FileTimeToInt64(utc) - bucket * kQuarterHour : 0;
      found = offsets_.emplace(bucket, offset).first;
    }
    return local + found->second;
  }

 private:
  // In FILETIME units of 100 ns: 9,000,000,000.
  static constexpr int64_t kQuarterHour = 15LL * 60 * 10000000;
  std::unordered_map<int64_t, int64_t> offsets_;
};

// A packed local time as a FILETIME count of its local fields; 0 for a zero
// time or one the calendar cannot hold.
int64_t LocalFieldsOf(const PackedTime& packed) {
  if (packed == PackedTime{}) return 0;
  const SYSTEMTIME local = UnpackTime(packed);
  FILETIME local_time{};
  if (!SystemTimeToFileTime(&local, &local_time)) return 0;
  return FileTimeToInt64(local_time);
}

// The path the rows of a piece name: the one its trailer records when that
// is where the piece lies, else the place it was found.
std::u16string CatalogPathOf(const FoundPiece& piece) {
  std::string recorded;
  struct stat a {}, b {};
  // Device and inode are compared instead of the path text, so another spelling or a link to the
  // same file still counts as the recorded place. A copy elsewhere has another inode and is named
  // by where it was found.
  if (WindowsPathToLinux(piece.trailer.piece_name, &recorded) == 0 &&
      stat(recorded.c_str(), &a) == 0 && stat(piece.linux_path.c_str(), &b) == 0 &&
      a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
    return piece.trailer.piece_name;
  }
  return LinuxPathToWindows(piece.linux_path);
}

std::string Text(std::u16string_view text) { return Utf16ToUtf8(text); }

class Rebuilder {
 public:
  Rebuilder(RebuildReport& report, std::string& error) : report_(report), error_(error) {}

  bool Scan(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
      error_ = "cannot read the folder " + folder + ": " + std::strerror(errno);
      return false;
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (EndsWithPieceExtension(name)) names.push_back(name);
    }
    closedir(dir);
    // readdir gives no fixed order; sorting makes the choice between duplicate pieces in Group the
    // same on every run.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string path = folder + "/" + name;
      PieceFile file;
      if (!file.Open(path)) continue;  // a folder or a link named like a piece
      auto piece = std::make_unique<FoundPiece>();
      piece->linux_path = path;
      piece->file_name = name;
      if (ReadTrailerContents(file, file.size(), &piece->trailer) != 0) {
        // Kept for Group, which can tell what such a piece is only once the stems of the sets are
        // known.
        unreadable_.push_back(path);
        continue;
      }
      piece->catalog_path = CatalogPathOf(*piece);
      pieces_.push_back(std::move(piece));
    }
    if (pieces_.empty()) {
      error_ = "no piece with a readable trailer in " + folder;
      return false;
    }
    return true;
  }

  void Group() {
    std::map<std::pair<std::array<uint8_t, 6>, std::u16string>, FoundSet> groups;
    for (const auto& piece : pieces_) {
      const PackedTime packed = piece->trailer.set.backup_time;
      // The key needs both parts: the time alone would merge two containers written at the same
      // time, and the stem alone would merge successive sets of one container.
      FoundSet& set = groups[{packed.bytes, StemOf(piece->trailer)}];
      set.packed = packed;
      set.stem = StemOf(piece->trailer);
      // emplace keeps the entry already there, so of two copies of piece 2, "a.kbf" and "b.kbf",
      // the first by name is used and the other is only noted.
      auto [it, added] = set.pieces.emplace(piece->trailer.set.piece_number, piece.get());
      if (!added) {
        report_.notes.push_back({piece->linux_path, "passed over: the same piece of its set as " +
                                                        it->second->linux_path});
      }
    }
    for (auto& [key, set] : groups) sets_.push_back(std::move(set));
    // The order matters beyond the report: Write marks the first set as full and the rest as
    // incremental.
    std::sort(sets_.begin(), sets_.end(), [](const FoundSet& a, const FoundSet& b) {
      return LocalFieldsOf(a.packed) < LocalFieldsOf(b.packed);
    });
    // A piece without a trailer named as a set's working name is the last
    // piece of a backup that never finished.
    for (const std::string& path : unreadable_) {
      const std::string name = WideLowerTextUtf8(path.substr(path.rfind('/') + 1));
      bool matched = false;
      for (const FoundSet& set : sets_) {
        // A set with its final piece lacks no last piece, so it is passed by. For a set known only
        // from "Docs_001.KBF" the stem is "docs", and an unreadable "Docs.KBF" matches it.
        if (!HasFinal(set) && name == Text(set.stem) + ".kbf") matched = true;
      }
      report_.notes.push_back(
          {path, matched ? "the last piece of an unfinished backup: it has no trailer, so the items "
                           "stored only in it cannot be recovered"
                         : "passed over: no readable trailer"});
    }
  }

  bool Write(std::u16string_view catalog_path) {
    CatalogStore store;
    if (store.Open(catalog_path) != 0) {
      error_ = "cannot make the catalog (SQLite code " + std::to_string(store.LastResult()) + ")";
      return false;
    }
    for (size_t i = 0; i < sets_.size(); ++i) {
      if (!WriteSet(store, sets_[i], i == 0 ? kSetStateFull : kSetStateIncremental)) return false;
    }
    // The result of closing is checked too, so that an error which shows only then is not reported
    // as success.
    if (store.Close() != 0) {
      error_ = "cannot close the catalog (SQLite code " + std::to_string(store.LastResult()) + ")";
      return false;
    }
    return true;
  }

 private:
  // Relies on the final piece having the highest number in its set; the empty test guards
  // rbegin().
  static bool HasFinal(const FoundSet& set) {
    return !set.pieces.empty() && set.pieces.rbegin()->second->trailer.set.final_piece != 0;
  }

  static std::string WideLowerTextUtf8(const std::string& text) {
    return Utf16ToUtf8(WideLowerText(Utf8ToUtf16(text)));
  }

  // Writes one set from the trailer of its highest piece. Items are taken as runs of portions, and
  // a run is written whole or left out whole; the set joins the report only after all its rows and
  // its password digest are in.
  bool WriteSet(CatalogStore& store, const FoundSet& set, int32_t state) {
    const FoundPiece& describing = *set.pieces.rbegin()->second;
    const TrailerContents& trailer = describing.trailer;
    const uint16_t described = trailer.set.piece_number;
    RebuiltSet rebuilt;
    rebuilt.backup_time = LocalFieldsOf(set.packed);
    rebuilt.host = HostNameOfTrailer(trailer);
    rebuilt.container = describing.catalog_path;
    rebuilt.pieces = static_cast<int>(set.pieces.size());
    rebuilt.complete = HasFinal(set);
    rebuilt.encrypted = trailer.check.Encrypted();

    const std::string where = describing.linux_path;
    if (!rebuilt.complete) {
      report_.notes.push_back({where, "the set has no final trailer (its backup did not finish); the "
                                      "entries of its pieces 1 to " + std::to_string(described) +
                                      " are recovered"});
    }
    std::set<uint16_t> missing;
    // Piece numbers start at 1 and the trailer's list at 0. With pieces 1 and 3 found and 3
    // describing, 2 is missing and its name is piece_list[1]; a list too short for that gives the
    // number instead.
    for (uint16_t number = 1; number <= described; ++number) {
      if (set.pieces.count(number) == 0) {
        missing.insert(number);
        std::string name = number <= trailer.piece_list.size()
                               ? Text(NamePart(trailer.piece_list[number - 1]))
                               : "number " + std::to_string(number);
        report_.notes.push_back({where, "piece " + name + " of the set is missing; its items are left out"});
      }
    }

    const std::vector<TrailerItem> items = ItemsOfTrailer(trailer);
    size_t i = 0;
    while (i < items.size()) {
      const TrailerItem& item = items[i];
      const FileBlockFields& f = item.entry->fields;
      // This comes before the catalogued test, so a folder without data gets its folder row even
      // when it is to have no node row.
      if (f.type == kEntryTypeFolder && f.header.stored_length == 0 &&
          store.AddDirectory(item.path) < 0) {
        return Failed(store);
      }
      if (!item.catalogued) {
        ++i;
        continue;
      }
      // The item's portions: this entry and the ones that continue it.
      size_t end = i;
      // Takes in the next entry while the current one is not the last portion and the next has the
      // same path. Entries A (not last), A (last), B give a run of the two A entries; A (not
      // last), B stops at A, which is then found unusable below.
      while (end < items.size() && items[end].entry->fields.header.last_portion == 0 &&
             end + 1 < items.size() && items[end + 1].path == item.path &&
             items[end + 1].catalogued) {
        ++end;
      }
      bool usable = items[end].entry->fields.header.last_portion != 0;
      // Every portion counts: one in a missing piece spoils the item even when its last portion is
      // present.
      for (size_t k = i; k <= end; ++k) {
        if (missing.count(items[k].entry->fields.header.piece_number) != 0) usable = false;
      }
      if (!usable) {
        // Counted once per item, however many portions it has.
        ++rebuilt.items_left_out;
        i = end + 1;
        continue;
      }
      // Rows are added only once the whole run is known to be usable, so no item is left with part
      // of its portions in the catalog.
      for (size_t k = i; k <= end; ++k) {
        if (!AddRow(store, set, items[k], rebuilt, state)) return Failed(store);
      }
      i = end + 1;
    }
    if (rebuilt.items_left_out != 0) {
      report_.notes.push_back({where, std::to_string(rebuilt.items_left_out) +
                                          " item(s) of the set are left out: their last portion is "
                                          "not described or lies in a missing piece"});
    }
    if (rebuilt.encrypted && !trailer.check.password.empty()) {
      std::u16string digest;
      if (PasswordDigest(trailer.check.password, &digest) != 0 ||
          store.SetPassword(describing.catalog_path, digest, u"") != 0) {
        return Failed(store);
      }
    }
    report_.sets.push_back(std::move(rebuilt));
    return true;
  }

  // Adds one row for one portion. On failure it returns false without setting the error text,
  // which the caller does through Failed.
  bool AddRow(CatalogStore& store, const FoundSet& set, const TrailerItem& item,
              RebuiltSet& rebuilt, int32_t state) {
    const FileBlockFields& f = item.entry->fields;
    BKCatalogEntry entry;
    entry.path = item.path;
    entry.attribute = f.attributes;
    entry.size = static_cast<int64_t>(f.header.source_size);
    entry.type = static_cast<int32_t>(f.type);
    entry.create_time = ItemTime(f.creation_time);
    entry.modify_time = ItemTime(f.last_write_time);
    entry.access_time = ItemTime(f.last_access_time);
    entry.offset = static_cast<int64_t>(f.header.offset);
    entry.comp_size = static_cast<int64_t>(f.header.stored_length);
    entry.last_fragment = static_cast<int64_t>(f.header.last_portion);
    // at() needs the piece to be in the set; WriteSet has already left out items with a portion in
    // a piece it lists as missing.
    entry.belong = set.pieces.at(f.header.piece_number)->catalog_path;
    entry.seq = f.header.piece_number;
    entry.backup_type = kTargetLocalFile;
    entry.state = state;
    // Stays in local fields, unlike the item times above, which ItemTime turns into UTC.
    entry.backup_time = rebuilt.backup_time;
    entry.host_name = rebuilt.host;
    if (store.AddNode(entry) != 0) return false;
    ++rebuilt.rows;
    return true;
  }

  int64_t ItemTime(const PackedTime& packed) {
    // 0 stands for no time and must stay 0; adding the zone's offset would turn it into a false
    // date.
    const int64_t local = LocalFieldsOf(packed);
    return local == 0 ? 0 : to_utc_.Convert(local);
  }

  // Returns false in every case, so that callers can set the error and leave in one statement.
  bool Failed(const CatalogStore& store) {
    error_ = "cannot write the catalog (SQLite code " + std::to_string(store.LastResult()) + ")";
    return false;
  }

  RebuildReport& report_;
  std::string& error_;
  std::vector<std::unique_ptr<FoundPiece>> pieces_;
  std::vector<std::string> unreadable_;
  std::vector<FoundSet> sets_;
  // Shared by all sets, so an offset looked up for one serves the others.
  LocalToUtc to_utc_;
};

}  // namespace

int32_t RebuildCatalog(const std::string& folder, std::u16string_view catalog_path,
                       RebuildReport* report, std::string* error) {
  *report = RebuildReport{};
  std::string linux_catalog;
  struct stat info {};
  if (WindowsPathToLinux(catalog_path, &linux_catalog) != 0) {
    *error = "the catalog path has no place on this system";
    return -1;
  }
  // lstat does not follow links, so even a symbolic link with no target counts as existing. The
  // test comes before the scan, so no piece is read in vain.
  if (lstat(linux_catalog.c_str(), &info) == 0) {
    *error = linux_catalog + " exists; a rebuilt catalog never replaces a file";
    return -1;
  }
  Rebuilder rebuilder(*report, *error);
  if (!rebuilder.Scan(folder)) return -1;
  rebuilder.Group();
  if (!rebuilder.Write(catalog_path)) return -1;
  return 0;
}
