/*
 * Groups, thins and matches catalog rows held in memory, keeping their order. Rows belong to one
 * version when path and backup time agree. FolderScope turns a folder into a prefix test, for
 * whole row paths and, before rows are read, for folder paths.
 */
#include "cli/catalog_items.h"

#include <fnmatch.h>

#include <algorithm>
#include <map>
#include <utility>

namespace cli {

// A version stands where its first row stood; portions of 10 and 20 stored bytes give 30. The
// result points into `rows`, which must outlive it.
std::vector<ItemVersion> GroupVersions(const std::list<BKCatalogEntry>& rows) {
  std::vector<ItemVersion> versions;
  std::map<std::pair<std::u16string, int64_t>, size_t> index;
  for (const BKCatalogEntry& row : rows) {
    auto key = std::make_pair(row.path, row.backup_time);
    auto found = index.find(key);
    if (found == index.end()) {
      found = index.emplace(key, versions.size()).first;
      versions.push_back(ItemVersion{&row, {}, 0});
    }
    ItemVersion& version = versions[found->second];
    version.portions.push_back(&row);
    version.stored_bytes += row.comp_size;
  }
  return versions;
}

std::list<BKCatalogEntry> NewestVersions(const std::list<BKCatalogEntry>& rows) {
  std::map<std::u16string, int64_t> newest;
  for (const BKCatalogEntry& row : rows) {
    auto [slot, added] = newest.emplace(row.path, row.backup_time);
    if (!added && row.backup_time > slot->second) slot->second = row.backup_time;
  }
  std::list<BKCatalogEntry> kept;
  for (const BKCatalogEntry& row : rows) {
    // Rows that tie for the newest time all stay, so a version cut in portions is kept whole.
    if (newest[row.path] == row.backup_time) kept.push_back(row);
  }
  return kept;
}

// "C:\data\" loses its closing backslash, but the limit of 3 leaves "C:\" whole, and it then
// serves as its own inside prefix.
FolderScope::FolderScope(std::u16string_view folder) : prefix_(folder) {
  while (prefix_.size() > 3 && prefix_.back() == u'\\') prefix_.pop_back();
  if (!prefix_.empty()) inside_ = prefix_.back() == u'\\' ? prefix_ : prefix_ + u"\\";
}

bool FolderScope::Holds(std::u16string_view path) const {
  return prefix_.empty() || path == prefix_ || path.substr(0, inside_.size()) == inside_;
}

bool FolderScope::MayHoldRowsOf(std::u16string_view folder_path) const {
  if (prefix_.empty()) return true;
  // A row path is the folder path, a backslash and the name: it starts
  // inside the prefix, or the prefix (or its inside) goes on into the name.
  std::u16string start(folder_path);
  // With the prefix C:\data\sub, the folder C:\data gives "C:\data\" and may hold rows; C:\data2
  // gives "C:\data2\", which differs at the eighth character, and is ruled out.
  start.push_back(u'\\');
  const size_t common = std::min(start.size(), inside_.size());
  return start.compare(0, common, inside_, 0, common) == 0 || prefix_.compare(0, start.size(), start) == 0;
}

std::list<BKCatalogEntry> RowsBelow(const std::list<BKCatalogEntry>& rows, std::u16string_view folder) {
  const FolderScope scope(folder);
  if (scope.HoldsEverything()) return rows;
  std::list<BKCatalogEntry> kept;
  for (const BKCatalogEntry& row : rows) {
    if (scope.Holds(row.path)) kept.push_back(row);
  }
  return kept;
}

bool GlobMatches(const std::string& glob, const std::string& path) {
  return fnmatch(glob.c_str(), path.c_str(), 0) == 0;
}

bool GlobMatchesShown(const std::string& glob, const std::string& shown) {
  // A pattern without a slash is tried on the last name only.
  if (glob.find('/') != std::string::npos) return GlobMatches(glob, shown);
  const size_t slash = shown.find_last_of('/');
  return GlobMatches(glob, slash == std::string::npos ? shown : shown.substr(slash + 1));
}

const char* EntryTypeName(int32_t type) {
  switch (type) {
    case kEntryTypeFile:
      return "file";
    case kEntryTypeFolder:
      return "folder";
    case kEntryTypeHost:
      return "host";
    default:
      return "other";
  }
}

}  // namespace cli
