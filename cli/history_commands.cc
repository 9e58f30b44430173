// kestrun find | diff: an item's history across the sets of catalogs, and
// what changed between two sets.
#include <cstdio>
#include <map>

#include "base/text.h"
#include "cli/catalog_access.h"
#include "cli/catalog_argument.h"
#include "cli/catalog_filters.h"
#include "cli/catalog_items.h"
#include "cli/command_context.h"
#include "cli/commands.h"
#include "cli/file_time.h"
#include "cli/job_file.h"
#include "cli/json.h"
#include "cli/point_in_time.h"
#include "cli/result_text.h"
#include "cli/table.h"

namespace cli {
namespace {

// Turns a CATALOG argument into an open catalog and its list of sets. On failure `code` tells the
// steps apart for the caller's error report: "unknown_job" when the argument could not be
// resolved, "bad_catalog" when opening or reading the sets failed.
bool OpenNamedCatalog(const CommandContext& context, const std::string& given, CatalogAccess* catalog,
                      std::vector<BackupSet>* sets, std::string* error, std::string* code) {
  std::string path;
  if (!ResolveCatalogArgument(context, given, &path, error)) {
    *code = "unknown_job";
    return false;
  }
  if (!catalog->Open(path, context.drives, error) || !catalog->Sets(sets, error)) {
    *code = "bad_catalog";
    return false;
  }
  return true;
}

}  // namespace

// Searches one catalog after another and collects each match twice, as JSON and as a table row;
// only one of them is printed at the end.
int FindCommand(const Args& args, const std::string& global_home) {
  CommandContext context;
  int status = PrepareCommand("find", args, {}, global_home, &context);
  // A status of zero or more means the command is already finished; a negative one means go on.
  if (status >= 0) return status;
  const Args& given = context.args.Positional();
  if (given.empty()) return Fail(context, kExitUsage, "missing the PATTERN");
  const std::string pattern = given[0];
  Args catalogs(given.begin() + 1, given.end());
  // Job numbers stand in for catalog arguments here, since ResolveCatalogArgument accepts a job ID
  // as well as a path.
  if (catalogs.empty()) {
    for (int id : context.home.JobIds()) catalogs.push_back(std::to_string(id));
  }
  Json found = Json::Array();
  Table table({"SET>", "TIME", "TYPE", "SIZE>", "MODIFIED", "PATH"});
  size_t versions_found = 0;
  for (const std::string& name : catalogs) {
    CatalogAccess catalog;
    std::vector<BackupSet> sets;
    std::string error, code;
    if (!OpenNamedCatalog(context, name, &catalog, &sets, &error, &code)) {
      // Every job of the home is searched; one whose catalog is not there
      // yet (no backup made) is passed over.
      if (given.size() == 1) continue;
      return Fail(context, kExitFailed, error, code.empty() ? "bad_catalog" : code);
    }
    // The selection keeps only a pointer to this filter, so the filter has to live until
    // ForEachPath returns.
    ShownGlobFilter matching(pattern, context.drives);
    CatalogEntryReader::Selection selection;
    selection.filter = &matching;
    bool read = catalog.ForEachPath(selection, [&](std::list<BKCatalogEntry>& rows) {
      // A version can span several rows, one for each portion; reporting its first row alone keeps
      // a split file from being counted more than once.
      for (const ItemVersion& version : GroupVersions(rows)) {
        const BKCatalogEntry& row = *version.first;
        const int set = SetNumberOf(sets, row.backup_time);
        ++versions_found;
        found.Push(Json::Object()
                       .Set("catalog", catalog.linux_path())
                       .Set("path", context.ShownUtf16(row.path))
                       .Set("type", EntryTypeName(row.type))
                       .Set("set", set)
                       .Set("backup_time", LocalFieldsIso(row.backup_time))
                       .Set("size", row.size)
                       .Set("modified", UtcIso(row.modify_time)));
        table.Add({std::to_string(set), LocalFieldsText(row.backup_time), EntryTypeName(row.type),
                   row.type == kEntryTypeFile ? HumanBytes(static_cast<uint64_t>(row.size)) : "-",
                   UtcAsLocalText(row.modify_time), context.Shown(row.path)});
      }
      return true;
    }, &error);
    // In a search of the whole home a failed read does not end the command: the versions gathered
    // before the failure stay in the result and the next catalog follows.
    if (!read && given.size() != 1) return Fail(context, kExitFailed, error, "bad_catalog");
  }
  if (context.json) {
    PrintJson(Json::Object().Set("pattern", pattern).Set("versions", std::move(found)));
  } else if (versions_found == 0) {
    std::printf("no stored version matches %s\n", pattern.c_str());
  } else {
    table.Print(stdout);
  }
  return kExitOk;
}

// Builds the tree of both sets for one path at a time, sorts the path into added, changed, removed
// or unchanged, and prints the differences after the whole catalog is read.
int DiffCommand(const Args& args, const std::string& global_home) {
  CommandContext context;
  int status = PrepareCommand("diff", args, {}, global_home, &context);
  if (status >= 0) return status;
  if (!ExpectPositional(&context, 3, "CATALOG SET_A SET_B", &status)) return status;
  const Args& given = context.args.Positional();
  CatalogAccess catalog;
  std::vector<BackupSet> sets;
  std::string error, code;
  if (!OpenNamedCatalog(context, given[0], &catalog, &sets, &error, &code)) {
    return Fail(context, kExitFailed, error, code.empty() ? "bad_catalog" : code);
  }
  const BackupSet* a = FindSet(sets, given[1], context.drives, &error);
  // The second lookup is skipped when the first fails, so one null test covers both and `error`
  // still belongs to the lookup that failed.
  const BackupSet* b = a == nullptr ? nullptr : FindSet(sets, given[2], context.drives, &error);
  if (b == nullptr) return Fail(context, kExitFailed, error, "no_such_set");
  // Removals show only where the later tree was made afresh (a full
  // backup): within one chain nothing records that a path went away.
  const bool removals_known = ChainUpTo(sets, *b).front() != ChainUpTo(sets, *a).front();
  // Each path's version in either tree (its first portion) is compared as
  // the path's rows are read; only the changes are kept, by path.
  std::map<std::u16string, std::pair<const char*, BKCatalogEntry>> added_or_changed;
  std::map<std::u16string, BKCatalogEntry> removed;
  bool read = catalog.ForEachPath({}, [&](std::list<BKCatalogEntry>& rows) {
    // An empty list means that the path is not in that tree; a path missing from both falls
    // through every branch below.
    const std::list<BKCatalogEntry> before = TreeAsOf(sets, *a, rows);
    const std::list<BKCatalogEntry> after = TreeAsOf(sets, *b, rows);
    if (!after.empty()) {
      const BKCatalogEntry& row = after.front();
      // An equal backup time means both trees hold the same stored version. A path that was stored
      // again counts as changed only if its size, modification time or attributes differ.
      if (before.empty()) {
        added_or_changed.emplace(row.path, std::make_pair("added", row));
      } else if (const BKCatalogEntry& old = before.front();
                 old.backup_time != row.backup_time &&
                 (old.size != row.size || old.modify_time != row.modify_time || old.attribute != row.attribute)) {
        added_or_changed.emplace(row.path, std::make_pair("changed", row));
      }
    } else if (removals_known && !before.empty()) {
      removed.emplace(before.front().path, before.front());
    }
    return true;
  }, &error);
  if (!read) return Fail(context, kExitFailed, error, "bad_catalog");
  // These entries point into the two maps, which must not be altered until printing is done. Added
  // and changed paths come first in path order, then the removed ones.
  std::vector<std::pair<const char*, const BKCatalogEntry*>> changes;
  for (const auto& [path, change] : added_or_changed) changes.emplace_back(change.first, &change.second);
  for (const auto& [path, row] : removed) changes.emplace_back("removed", &row);
  if (context.json) {
    Json list = Json::Array();
    for (const auto& [kind, row] : changes) {
      list.Push(Json::Object()
                    .Set("change", kind)
                    .Set("path", context.ShownUtf16(row->path))
                    .Set("type", EntryTypeName(row->type))
                    .Set("size", row->size)
                    .Set("set", SetNumberOf(sets, row->backup_time)));
    }
    PrintJson(Json::Object()
                  .Set("catalog", catalog.linux_path())
                  .Set("from", a->number)
                  .Set("to", b->number)
                  .Set("removals_known", removals_known)
                  .Set("changes", std::move(list)));
    return kExitOk;
  }
  for (const auto& [kind, row] : changes) std::printf("%-8s %s\n", kind, context.Shown(row->path).c_str());
  std::printf("%zu change%s from set %d to set %d%s\n", changes.size(), changes.size() == 1 ? "" : "s", a->number,
              b->number,
              removals_known ? "" : "; removals are not recorded within one chain of backups, so none are shown");
  return kExitOk;
}

}  // namespace cli
