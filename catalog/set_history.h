// The sets of a catalog and the tree of items as of one set.
//
// A set is the group of piece rows that share a backup time; sets are
// numbered 1, 2, ... in the order of their backup times, and a set's pieces
// are ordered by seq. An incremental set stores only what changed, so the
// tree as of set N is built from the sets of N's chain: from the newest set
// at or before N that is not incremental (state 0 or 2; the first set when
// every one is) up to N. Each item (by its full path) is shown in the
// version of the newest of those sets that holds it, with all portions of
// that version in row order. Items removed from the source between the
// sets still show, since a backup records no removals.
#ifndef KESTRUN_CATALOG_SET_HISTORY_H_
#define KESTRUN_CATALOG_SET_HISTORY_H_

#include <cstdint>
#include <list>
#include <vector>

#include "include/kestrun.h"

struct CatalogSet {
  int number = 0;  // 1 for the oldest set
  int64_t backup_time = 0;
  int32_t state = 0;  // the state of its first piece row
  std::vector<BKBackupFileEntry> pieces;  // by seq
};

// The sets of `pieces` (as ListBackupFiles gives them), oldest first.
std::vector<CatalogSet> GroupCatalogSets(const std::list<BKBackupFileEntry>& pieces);

// The set with that number, or null.
const CatalogSet* FindCatalogSet(const std::vector<CatalogSet>& sets, int number);

// One item version as of a set: its portions in row order.
struct ItemAsOfSet {
  const BKCatalogEntry* first = nullptr;  // the portion with the lowest row id
  std::vector<const BKCatalogEntry*> portions;
};

// The items of the tree as of set `number` (see above), ordered by full
// path; empty when there is no such set. The pointers refer into `entries`.
std::vector<ItemAsOfSet> TreeAsOfSet(const std::list<BKCatalogEntry>& entries,
                                     const std::vector<CatalogSet>& sets, int number);

#endif  // KESTRUN_CATALOG_SET_HISTORY_H_
