/*
 * Decides whether an item is restored, skipped or refused when something may stand at its target,
 * and under which name. ApplyConflictRule looks at the target, then chooses by row type, existing
 * kind and mode; file rows that may not replace go on to TakeFirstFreeName, which probes numbered
 * names. Nothing on disk is changed here: the caller acts on the outcome and on `replace`.
 */
#include "restore/conflicts.h"

#include "platform/confined_leaf.h"
#include "platform/format.h"
#include "platform/win_error.h"

namespace {

// Numbers tried for a free name before the row is refused: a folder that
// cannot be looked at would otherwise be tried for ever.
constexpr int32_t kMostFreeNameTries = 65535;

// True when something (of any kind, a dangling link too) stands at `leaf`;
// a name that cannot be looked at counts as taken.
bool NameTaken(const ConfinedPlace& place, const std::string& leaf) {
  NameFacts facts;
  return QueryName(place, leaf, &facts) != ERROR_SUCCESS || facts.exists;
}

}  // namespace

bool TakeFirstFreeName(const ConfinedPlace& place, std::string* leaf, std::u16string* path) {
  const size_t slash = path->find_last_of(u"\\/");
  const size_t name_start = slash == std::u16string::npos ? 0 : slash + 1;
  const std::u16string folder = path->substr(0, name_start);
  const std::u16string full_name = path->substr(name_start);
  size_t dot = full_name.find_last_of(u'.');
  // Without a dot the extension is empty, so "noext" becomes "noext(1)"; ".profile" is all
  // extension and becomes "(1).profile".
  if (dot == std::u16string::npos) dot = full_name.size();
  const std::u16string name = full_name.substr(0, dot);
  const std::u16string extension = full_name.substr(dot);
  for (int32_t n = 1; n <= kMostFreeNameTries; ++n) {
    std::u16string candidate = FormatText(u"%s(%d)%s", name.c_str(), n, extension.c_str());
    std::string candidate_leaf;
    // A candidate without a Linux form uses up its number, and the next one is tried.
    if (!LinuxLeafName(candidate, &candidate_leaf)) continue;
    if (NameTaken(place, candidate_leaf)) continue;
    *leaf = candidate_leaf;
    *path = folder + candidate;
    return true;
  }
  return false;
}

ConflictOutcome ApplyConflictRule(uint8_t mode, const BKCatalogEntry& row, const ConfinedPlace& place,
                                  ConflictTarget* target) {
  NameFacts facts;
  if (DWORD error = QueryName(place, target->leaf, &facts); error != ERROR_SUCCESS) {
    target->error = error;
    return ConflictOutcome::kRefuse;
  }
  if (!facts.exists) return ConflictOutcome::kRestore;
  if (row.type == kEntryTypeFolder) {
    if (!facts.is_folder) {
      if (mode == 3) {
        target->replace = true;
        return ConflictOutcome::kRestore;
      }
      target->error = ERROR_FILE_EXISTS;
      return ConflictOutcome::kRefuse;
    }
    if (mode == 1) return ConflictOutcome::kSkip;
    // The times must match exactly: a difference of one unit opens the folder instead of skipping
    // it.
    if (mode == 2 && FileTimeToInt64(facts.last_write) == row.modify_time) return ConflictOutcome::kSkip;
    return ConflictOutcome::kRestore;
  }
  // Tested before the mode, so that mode 3 cannot set `replace` on a folder.
  if (facts.is_folder) {
    target->error = ERROR_DIRECTORY;
    return ConflictOutcome::kRefuse;
  }
  if (mode == 3) {
    target->replace = true;
  } else {
    // Leaf and path change only on success, so a refused row still carries its original name.
    if (!TakeFirstFreeName(place, &target->leaf, &target->path)) {
      target->error = ERROR_FILE_EXISTS;
      return ConflictOutcome::kRefuse;
    }
  }
  return ConflictOutcome::kRestore;
}
