// The tree of a backup as of one set, for `ls`, `restore` and `diff` with
// --set N or --at TIME.
//
// An incremental set stores only what changed since the set before it, so
// the tree as of set N is, for every path, the newest version stored in set
// N or before it within N's chain: N and the sets before it back to the
// nearest full set (state 0), which starts the chain. Sets that were set
// aside (states other than full and incremental) form chains of their own
// and never mix with the live ones. Removals are not recorded by the
// catalog, so a path removed after its last stored version still shows.
#ifndef KESTRUN_CLI_POINT_IN_TIME_H_
#define KESTRUN_CLI_POINT_IN_TIME_H_

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "base/drive_map.h"
#include "cli/catalog_access.h"
#include "include/kestrun.h"

namespace cli {

// The set named by a set number or by the path of one of its pieces;
// nullptr with `error` when the catalog has none.
const BackupSet* FindSet(const std::vector<BackupSet>& sets, const std::string& argument, const DriveMap& drives,
                         std::string* error);

// The newest set made at or before the local time `text`: "YYYY-MM-DD",
// "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS" ('T' may stand for the blank);
// a time given without its seconds, minutes or hours means the end of that
// minute, hour or day. nullptr with `error`.
const BackupSet* SetAtTime(const std::vector<BackupSet>& sets, const std::string& text, std::string* error);

// The sets of `set`'s chain up to it, oldest first.
std::vector<const BackupSet*> ChainUpTo(const std::vector<BackupSet>& sets, const BackupSet& set);

// The rows of the tree as of `set`, in list order: of every path, the
// portions of its newest version among the sets of the chain up to `set`.
std::list<BKCatalogEntry> TreeAsOf(const std::vector<BackupSet>& sets, const BackupSet& set,
                                   const std::list<BKCatalogEntry>& rows);

}  // namespace cli

#endif  // KESTRUN_CLI_POINT_IN_TIME_H_
