// What a restore will do with each chosen item, worked out beforehand from
// the file system: where it lands (name(1).ext when the library renames it)
// and whether an existing file is kept, renamed around or overwritten.
//
// --conflict skip and if-newer are the host's modes on top of the library's:
// skip leaves every existing file as it is (the library then runs with
// existing folders left untouched), if-newer replaces an existing file only
// when the stored version was modified later (the library then overwrites).
// Both work by leaving the kept files out of the rows handed to the library.
#ifndef KESTRUN_CLI_RESTORE_PLAN_H_
#define KESTRUN_CLI_RESTORE_PLAN_H_

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "include/kestrun.h"

namespace cli {

struct ConflictChoice {
  const char* name;
  uint32_t library_mode;    // the mode StartFileRestore gets
  bool keep_existing;       // skip: existing files are left out
  bool keep_newer_existing;  // if-newer: existing files at least as new are left out
};

// The choice named `name`, or nullptr.
const ConflictChoice* FindConflictChoice(const std::string& name);

// The names of every choice, "a, b or c".
std::string ConflictChoiceNames();

enum class PlannedAction { kNew, kRenamed, kOverwritten, kKept, kFolderUsed };

struct PlannedItem {
  const BKCatalogEntry* row = nullptr;
  std::string target;       // Linux path the row is written to before any rename
  std::string restored_as;  // where it lands
  PlannedAction action = PlannedAction::kNew;
};

// The plan for `rows` (the first portion of each item version), with
// `target_of` giving an item's Linux target path.
template <typename TargetOf>
std::vector<PlannedItem> PlanRestore(const std::vector<const BKCatalogEntry*>& rows, const ConflictChoice& choice,
                                     TargetOf target_of);

// The first name(N).ext beside `path` that does not exist, as the library
// picks it.
std::string FirstFreeLinuxName(const std::string& path);

// Whether an existing file at `path` exists, and whether it was modified at
// or after `file_time` (UTC, 100 ns units since 1601).
bool PathExists(const std::string& path);
bool ExistingIsAtLeastAsNew(const std::string& path, int64_t file_time);

const char* PlannedActionName(PlannedAction action);

template <typename TargetOf>
std::vector<PlannedItem> PlanRestore(const std::vector<const BKCatalogEntry*>& rows, const ConflictChoice& choice,
                                     TargetOf target_of) {
  std::vector<PlannedItem> plan;
  for (const BKCatalogEntry* row : rows) {
    PlannedItem item;
    item.row = row;
    item.target = target_of(*row);
    item.restored_as = item.target;
    if (PathExists(item.target)) {
      if (row->type == kEntryTypeFolder) {
        item.action = PlannedAction::kFolderUsed;
      } else if (choice.keep_existing ||
                 (choice.keep_newer_existing && ExistingIsAtLeastAsNew(item.target, row->modify_time))) {
        item.action = PlannedAction::kKept;
      } else if (choice.library_mode == 3) {
        item.action = PlannedAction::kOverwritten;
      } else {
        item.action = PlannedAction::kRenamed;
        item.restored_as = FirstFreeLinuxName(item.target);
      }
    }
    plan.push_back(std::move(item));
  }
  return plan;
}

}  // namespace cli

#endif  // KESTRUN_CLI_RESTORE_PLAN_H_
