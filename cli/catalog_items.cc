#include "cli/catalog_items.h"

#include <fnmatch.h>

#include <map>
#include <utility>

namespace cli {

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
    if (newest[row.path] == row.backup_time) kept.push_back(row);
  }
  return kept;
}

std::list<BKCatalogEntry> RowsBelow(const std::list<BKCatalogEntry>& rows, std::u16string_view folder) {
  std::u16string prefix(folder);
  while (prefix.size() > 3 && prefix.back() == u'\\') prefix.pop_back();
  if (prefix.empty()) return rows;
  std::u16string inside = prefix.back() == u'\\' ? prefix : prefix + u"\\";
  std::list<BKCatalogEntry> kept;
  for (const BKCatalogEntry& row : rows) {
    if (row.path == prefix || row.path.compare(0, inside.size(), inside) == 0) kept.push_back(row);
  }
  return kept;
}

bool GlobMatches(const std::string& glob, const std::string& path) {
  return fnmatch(glob.c_str(), path.c_str(), 0) == 0;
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
