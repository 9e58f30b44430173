/*
 * Picks backup sets by name or by time and rebuilds the file tree as it stood at a set. A set
 * found by FindSet or SetAtTime goes to TreeAsOf, which limits the catalog's rows to the set's
 * chain and keeps the newest version of each item. The returned pointers refer to elements of the
 * caller's vector, so they hold only while it is unchanged. ChainUpTo relies on its order, older
 * sets before newer.
 */
#include "cli/point_in_time.h"

#include <time.h>

#include <cstdio>
#include <set>

#include "cli/catalog_items.h"

namespace cli {
namespace {

constexpr int32_t kSetStateFull = 0;
constexpr int32_t kSetStateIncremental = 1;
constexpr int64_t kUnitsPerSecond = 10000000;
constexpr int64_t kEpochDifference = 11644473600;  // seconds from 1601 to 1970

bool IsLive(int32_t state) { return state == kSetStateFull || state == kSetStateIncremental; }

}  // namespace

const BackupSet* FindSet(const std::vector<BackupSet>& sets, const std::string& argument, const DriveMap& drives,
                         std::string* error) {
  std::u16string piece;
  if (!FindSetPiece(sets, argument, drives, &piece, error)) return nullptr;
  for (const BackupSet& set : sets) {
    for (const BKBackupFileEntry& entry : set.pieces) {
      // FindSetPiece has turned the argument into a piece's path; the set that owns this piece is
      // the answer.
      if (entry.path == piece) return &set;
    }
  }
  *error = "the catalog has no set " + argument;
  return nullptr;
}

const BackupSet* SetAtTime(const std::vector<BackupSet>& sets, const std::string& text, std::string* error) {
  struct tm fields = {};
  // A date alone means the end of that day.
  int year = 0, month = 0, day = 0, hour = 23, minute = 59, second = 59;
  char separator = ' ';
  int end = 0;
  // %n stores how many characters were read and does not add to `got`. "2024-05-06" gives got 3
  // and end 10; "2024-05-06 07:08" gives got 6 and end 16. Comparing `end` with the length then
  // rejects trailing text.
  int got = std::sscanf(text.c_str(), "%4d-%2d-%2d%n%c%2d:%2d%n:%2d%n", &year, &month, &day, &end, &separator,
                        &hour, &minute, &end, &second, &end);
  bool shape = (got == 3 || (got >= 6 && (separator == ' ' || separator == 'T'))) &&
               static_cast<size_t>(end) == text.size();
  if (got == 6) second = 59;
  if (!shape || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59 ||
      hour < 0 || minute < 0 || second < 0) {
    *error = "--at needs a local time as YYYY-MM-DD, YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS, not \"" + text + "\"";
    return nullptr;
  }
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // timegm applies no time zone, so the typed fields are compared as they are. The added second,
  // with the strict comparison below, takes in the whole last second: 1970-01-01 gives (86399 +
  // 11644473600 + 1) * 10000000.
  const int64_t limit = (static_cast<int64_t>(timegm(&fields)) + kEpochDifference + 1) * kUnitsPerSecond;
  const BackupSet* found = nullptr;
  for (const BackupSet& set : sets) {
    // With equal times the later set in the list wins.
    if (set.backup_time < limit && (found == nullptr || set.backup_time >= found->backup_time)) found = &set;
  }
  if (found == nullptr) *error = "the catalog has no set made at or before " + text;
  return found;
}

std::vector<const BackupSet*> ChainUpTo(const std::vector<BackupSet>& sets, const BackupSet& set) {
  std::vector<const BackupSet*> chain;
  size_t at = 0;
  while (at < sets.size() && &sets[at] != &set) ++at;
  // Sets are matched by address, so a copy of a set is not found and gets an empty chain.
  if (at == sets.size()) return chain;
  const bool live = IsLive(set.state);
  // Walks back from the set to the nearest full one, which ends the chain. States 0, 1, 0, 1 asked
  // for the last set give the last two, oldest first. A change between live and other sets ends
  // the walk as well.
  for (size_t i = at + 1; i-- > 0;) {
    if (IsLive(sets[i].state) != live) break;
    chain.insert(chain.begin(), &sets[i]);
    if (sets[i].state == kSetStateFull) break;
  }
  return chain;
}

std::list<BKCatalogEntry> TreeAsOf(const std::vector<BackupSet>& sets, const BackupSet& set,
                                   const std::list<BKCatalogEntry>& rows) {
  std::set<int64_t> times;
  for (const BackupSet* member : ChainUpTo(sets, set)) times.insert(member->backup_time);
  std::list<BKCatalogEntry> in_chain;
  for (const BKCatalogEntry& row : rows) {
    // Rows are tied to their set by the backup time alone.
    if (times.count(row.backup_time) != 0) in_chain.push_back(row);
  }
  return NewestVersions(in_chain);
}

}  // namespace cli
