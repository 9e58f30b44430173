/*
 * Piece rows are grouped into numbered sets by backup time, and a set number is then turned into a
 * range of backup times that selects item versions. TreeAsOfSet relies on the ascending order
 * GroupCatalogSets produces, and its result points into the caller's entries, which must outlive
 * it.
 */
#include "catalog/set_history.h"

#include <algorithm>
#include <map>
#include <string>

#include "catalog/catalog_store.h"

std::vector<CatalogSet> GroupCatalogSets(const std::list<BKBackupFileEntry>& pieces) {
  std::map<int64_t, CatalogSet> by_time;
  for (const BKBackupFileEntry& piece : pieces) {
    CatalogSet& set = by_time[piece.backup_time];
    // The state comes from the first row in list order, before the sort by seq.
    if (set.pieces.empty()) {
      set.backup_time = piece.backup_time;
      set.state = piece.state;
    }
    set.pieces.push_back(piece);
  }
  std::vector<CatalogSet> sets;
  for (auto& [time, set] : by_time) {
    std::stable_sort(set.pieces.begin(), set.pieces.end(),
                     [](const BKBackupFileEntry& a, const BKBackupFileEntry& b) {
                       return a.seq < b.seq;
                     });
    set.number = static_cast<int>(sets.size()) + 1;
    sets.push_back(std::move(set));
  }
  return sets;
}

const CatalogSet* FindCatalogSet(const std::vector<CatalogSet>& sets, int number) {
  for (const CatalogSet& set : sets) {
    if (set.number == number) return &set;
  }
  return nullptr;
}

std::vector<ItemAsOfSet> TreeAsOfSet(const std::list<BKCatalogEntry>& entries,
                                     const std::vector<CatalogSet>& sets, int number) {
  const CatalogSet* target = FindCatalogSet(sets, number);
  if (target == nullptr) return {};
  // A found target means there is at least one set, so front() is valid.
  int64_t chain_start = sets.front().backup_time;
  for (const CatalogSet& set : sets) {
    if (set.number > number) break;
    // With states full, incremental, kept, incremental, set 4 starts its chain at set 3 and set 2
    // at set 1.
    if (set.state == kSetStateFull || set.state == kSetStateKept) chain_start = set.backup_time;
  }

  // path -> (backup time of the newest version, its portions)
  struct Version {
    int64_t backup_time = 0;
    std::vector<const BKCatalogEntry*> portions;
  };
  std::map<std::u16string, Version> newest;
  for (const BKCatalogEntry& entry : entries) {
    if (entry.backup_time < chain_start || entry.backup_time > target->backup_time) continue;
    auto [it, added] = newest.try_emplace(entry.path);
    Version& version = it->second;
    if (!added && entry.backup_time < version.backup_time) continue;
    // Entries may come in any order: for times 10, 20, 10, 20 the second entry discards the first,
    // the third is skipped, and both portions of time 20 remain.
    if (added || entry.backup_time > version.backup_time) {
      version.backup_time = entry.backup_time;
      version.portions.clear();
    }
    version.portions.push_back(&entry);
  }

  std::vector<ItemAsOfSet> items;
  items.reserve(newest.size());
  for (auto& [path, version] : newest) {
    std::stable_sort(version.portions.begin(), version.portions.end(),
                     [](const BKCatalogEntry* a, const BKCatalogEntry* b) { return a->id < b->id; });
    // Braced initializers are evaluated left to right, so front() is read before the vector is
    // moved away.
    items.push_back({version.portions.front(), std::move(version.portions)});
  }
  return items;
}
