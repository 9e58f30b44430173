// Catalog rows grouped the way people think of them, and the choice of rows
// a restore hands the library.
//
// A row is one portion of one version of an item: the portions of a version
// share the item's path and the set's backup time, and a file cut across
// pieces has one portion per piece. An item version is the group of them.
#ifndef KESTRUN_CLI_CATALOG_ITEMS_H_
#define KESTRUN_CLI_CATALOG_ITEMS_H_

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "include/kestrun.h"

namespace cli {

struct ItemVersion {
  const BKCatalogEntry* first = nullptr;  // the first portion (row order)
  std::vector<const BKCatalogEntry*> portions;
  int64_t stored_bytes = 0;  // comp_size of every portion
};

// Groups rows (in list order) into item versions, in order of first portion.
std::vector<ItemVersion> GroupVersions(const std::list<BKCatalogEntry>& rows);

// For every item path, only the rows of its newest version (the latest
// backup time); list order is kept.
std::list<BKCatalogEntry> NewestVersions(const std::list<BKCatalogEntry>& rows);

// The folder `folder` (drive-letter form; trailing backslashes after the
// drive's own are dropped) and everything below it, by full row path: the
// folder's own row and the rows whose path continues it after a backslash.
// An empty folder holds every path.
class FolderScope {
 public:
  explicit FolderScope(std::u16string_view folder);
  bool HoldsEverything() const { return prefix_.empty(); }
  bool Holds(std::u16string_view path) const;
  // Whether a row of the folder row `folder_path` (its path "folder\name")
  // can be held, whatever its name.
  bool MayHoldRowsOf(std::u16string_view folder_path) const;

 private:
  std::u16string prefix_;
  std::u16string inside_;  // the prefix ending in a backslash
};

// The rows of the folder `folder` (drive-letter form, no trailing backslash)
// and of everything below it (FolderScope).
std::list<BKCatalogEntry> RowsBelow(const std::list<BKCatalogEntry>& rows, std::u16string_view folder);

// The rows whose path matches the shell pattern `glob`: against the whole
// path (shown form) when the pattern holds a '/', else against the name.
// '*' crosses '/' in whole-path patterns. `shown` gives the shown path.
template <typename ShownPath>
std::list<BKCatalogEntry> RowsMatching(const std::list<BKCatalogEntry>& rows, const std::string& glob,
                                       ShownPath shown);

bool GlobMatches(const std::string& glob, const std::string& path);

// Whether the shell pattern `glob` matches the shown path `shown` as
// RowsMatching takes it: the whole path when the pattern holds a '/', else
// the part after the last '/'.
bool GlobMatchesShown(const std::string& glob, const std::string& shown);

const char* EntryTypeName(int32_t type);

template <typename ShownPath>
std::list<BKCatalogEntry> RowsMatching(const std::list<BKCatalogEntry>& rows, const std::string& glob,
                                       ShownPath shown) {
  std::list<BKCatalogEntry> kept;
  for (const BKCatalogEntry& row : rows) {
    if (GlobMatchesShown(glob, shown(row.path))) kept.push_back(row);
  }
  return kept;
}

}  // namespace cli

#endif  // KESTRUN_CLI_CATALOG_ITEMS_H_
