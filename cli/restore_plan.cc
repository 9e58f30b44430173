/*
 * Looks up conflict modes in a fixed table and asks the file system, through lstat, whether a
 * target exists and how old it is. PlanRestore calls PathExists first and then, depending on the
 * chosen table row, the age test or the search for a free name. Nothing is cached or reserved, so
 * an answer holds just for the moment of the call.
 */
#include "cli/restore_plan.h"

#include <sys/stat.h>

namespace cli {
namespace {

constexpr int64_t kUnitsPerSecond = 10000000;
constexpr int64_t kEpochDifference = 11644473600;  // seconds from 1601 to 1970

// rename, keep-folders, keep-unchanged-folders and overwrite are the
// library's own modes.
constexpr ConflictChoice kChoices[] = {
    {"rename", 0, false, false},
    {"keep-folders", 1, false, false},
    {"keep-unchanged-folders", 2, false, false},
    {"overwrite", 3, false, false},
    {"skip", 1, true, false},
    {"if-newer", 3, false, true},
};

}  // namespace

const ConflictChoice* FindConflictChoice(const std::string& name) {
  for (const ConflictChoice& choice : kChoices) {
    if (name == choice.name) return &choice;
  }
  return nullptr;
}

std::string ConflictChoiceNames() {
  std::string names;
  constexpr size_t count = sizeof(kChoices) / sizeof(kChoices[0]);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) names += i + 1 == count ? " or " : ", ";
    names += kChoices[i].name;
  }
  return names;
}

std::string FirstFreeLinuxName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder. In "/a.d/file" the dot is at 2 and the name
  // starts at 5, so the number goes to the end: "/a.d/file(1)".
  if (dot == std::string::npos || dot < name_start) dot = path.size();
  for (int n = 1;; ++n) {
    std::string candidate = path.substr(0, dot) + "(" + std::to_string(n) + ")" + path.substr(dot);
    if (!PathExists(candidate)) return candidate;
  }
}

bool PathExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

bool ExistingIsAtLeastAsNew(const std::string& path, int64_t file_time) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  // One second after the 1970 epoch gives (1 + 11644473600) * 10000000 = 116444736010000000.
  int64_t existing = (static_cast<int64_t>(st.st_mtim.tv_sec) + kEpochDifference) * kUnitsPerSecond +
                     st.st_mtim.tv_nsec / 100;
  return existing >= file_time;
}

const char* PlannedActionName(PlannedAction action) {
  switch (action) {
    case PlannedAction::kNew: return "new";
    case PlannedAction::kRenamed: return "renamed";
    case PlannedAction::kOverwritten: return "overwritten";
    case PlannedAction::kKept: return "kept";
    case PlannedAction::kFolderUsed: return "folder exists";
  }
  return "new";
}

}  // namespace cli
