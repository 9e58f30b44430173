// kestrun restore CATALOG: chooses catalog rows and hands them to
// StartFileRestore.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>

#include "base/text.h"
#include "cli/catalog_access.h"
#include "cli/catalog_argument.h"
#include "cli/catalog_filters.h"
#include "cli/catalog_items.h"
#include "cli/command_context.h"
#include "cli/commands.h"
#include "cli/disc_images.h"
#include "cli/file_time.h"
#include "cli/files.h"
#include "cli/job_guard.h"
#include "cli/job_session.h"
#include "cli/job_summary.h"
#include "cli/json.h"
#include "cli/point_in_time.h"
#include "cli/restore_plan.h"
#include "cli/progress.h"
#include "cli/table.h"
#include "include/kestrun.h"

namespace cli {
namespace {

// The rows chosen by the selection options. False with `error`. --folder
// and --match are decided while the catalog is read, and each path's
// newest version (in the tree as of --set/--at) is taken as its rows come.
bool ChooseRows(const CommandContext& context, const CatalogAccess& catalog, const std::vector<BackupSet>& sets,
                std::list<BKCatalogEntry>* rows, std::string* error) {
  const Arguments& a = context.args;
  CatalogEntryReader::Selection selection;
  // With --only-set the rows are taken as they were stored in that set, with no choice of a newest
  // version and no look at its chain. The piece found for the argument serves as the pattern that
  // limits the read to the set.
  if (a.Has("only-set")) {
    std::u16string piece;
    if (!FindSetPiece(sets, a.Value("only-set"), context.drives, &piece, error)) return false;
    selection.set_pattern = piece;
    return catalog.ForEachPath(selection, [&](std::list<BKCatalogEntry>& portions) {
      // splice moves the list nodes without copying the rows and leaves portions empty.
      rows->splice(rows->end(), portions);
      return true;
    }, error);
  }
  const BackupSet* as_of = nullptr;
  if (a.Has("set") || a.Has("at")) {
    // The caller has refused --set together with --at, so the order of this test hides neither.
    // Both lookups fill in the error when they return nullptr.
    as_of = a.Has("set") ? FindSet(sets, a.Value("set"), context.drives, error) : SetAtTime(sets, a.Value("at"), error);
    if (as_of == nullptr) return false;
  }
  // The selection keeps just a pointer to its filter, so the filters live in these optionals,
  // outside the if blocks, and last until ForEachPath has returned.
  std::optional<BelowFolderFilter> below;
  std::optional<ShownGlobFilter> matching;
  if (a.Has("folder")) {
    selection.filter = &below.emplace(context.drives.ToDrivePath(AbsolutePath(a.Value("folder"))));
  } else if (a.Has("match")) {
    selection.filter = &matching.emplace(a.Value("match"), context.drives);
  }
  return catalog.ForEachPath(selection, [&](std::list<BKCatalogEntry>& portions) {
    // Each call brings the rows of one path, so the newest version can be picked from them alone
    // and older rows dropped at once, without holding the whole catalog in memory. If the path has
    // no version in the chain, TreeAsOf yields nothing and the path is left out.
    std::list<BKCatalogEntry> newest = as_of != nullptr ? TreeAsOf(sets, *as_of, portions) : NewestVersions(portions);
    rows->splice(rows->end(), newest);
    return true;
  }, error);
}

// Where the library writes a row: below the root (without its trailing
// backslash) the row path without its drive ("C:") or, for a UNC path,
// without its first backslash; with no root, the row path itself. Doubled
// backslashes count once.
std::u16string TargetPath(const std::u16string& root, const std::u16string& row_path) {
  if (root.empty()) return row_path;
  std::u16string target = root;
  if (!target.empty() && target.back() == u'\\') target.pop_back();
  // With root "D:\out\", "C:\a\b" becomes "D:\out\a\b" and "\\srv\share\f" becomes
  // "D:\out\srv\share\f". The min keeps substr from throwing on a path shorter than two
  // characters.
  target += row_path.size() > 1 && row_path[1] == u'\\' ? row_path.substr(1) : row_path.substr(std::min<size_t>(2, row_path.size()));
  std::u16string single;
  for (char16_t unit : target) {
    if (unit == u'\\' && !single.empty() && single.back() == u'\\') continue;
    single.push_back(unit);
  }
  return single;
}

}  // namespace

int RestoreCommand(const Args& args, const std::string& global_home) {
  CommandContext context;
  int status = PrepareCommand("restore", args,
                              {{"set", true, false},
                               {"at", true, false},
                               {"only-set", true, false},
                               {"folder", true, false},
                               {"match", true, false},
                               {"to", true, false},
                               {"conflict", true, false},
                               {"pieces", true, true},
                               {"yes", false, false},
                               {"no", false, false},
                               {"dry-run", false, false},
                               {"verbose", false, false}},
                              global_home, &context);
  if (status >= 0) return status;
  const Arguments& a = context.args;
  // Each Has counts as 0 or 1, so a sum above 1 means that at least two of the options were given.
  if (a.Has("set") + a.Has("at") + a.Has("only-set") > 1) {
    return Fail(context, kExitUsage, "give one of --set, --at and --only-set");
  }
  if (a.Has("only-set") + a.Has("folder") + a.Has("match") > 1) {
    return Fail(context, kExitUsage, "give one of --only-set, --folder and --match");
  }
  if (a.Has("folder") && a.Has("match")) return Fail(context, kExitUsage, "give one of --folder and --match");
  if (a.Has("yes") && a.Has("no")) return Fail(context, kExitUsage, "--yes and --no exclude each other");
  // The choice is looked up before the catalog is touched, so a mistyped mode fails early as a
  // usage error. Both the plan and the library call take their mode from this one entry.
  const ConflictChoice* choice = FindConflictChoice(a.Has("conflict") ? a.Value("conflict") : "rename");
  if (choice == nullptr) {
    return Fail(context, kExitUsage,
                "unknown conflict mode \"" + a.Value("conflict") + "\" (" + ConflictChoiceNames() + ")");
  }
  const uint32_t conflict = choice->library_mode;
  if (!ExpectPositional(&context, 1, "the catalog", &status)) return status;
  std::string error;
  // Disc images: the pieces given, then the catalog's disc (the last one).
  std::vector<std::string> images;
  for (const std::string& given : a.Values("pieces")) {
    if (IsDiscImage(given)) images.push_back(AbsolutePath(given));
  }
  // Different counts mean that some values are images and some are not: two images and one folder
  // give 2 against 3. No images at all is the folder case, which the next test limits to a single
  // value.
  if (!images.empty() && images.size() != a.Values("pieces").size()) {
    return Fail(context, kExitUsage, "--pieces takes one folder or disc images (.iso), not both");
  }
  if (images.empty() && a.Values("pieces").size() > 1) return Fail(context, kExitUsage, "--pieces takes one folder");
  std::string catalog_argument = a.Positional()[0];
  const bool catalog_on_disc = IsDiscImage(catalog_argument);
  if (catalog_on_disc) images.push_back(AbsolutePath(catalog_argument));
  // Declared out here because the piece finder set further down refers to it while the restore
  // runs; inside the block below it would be gone by then.
  InsertedDiscs discs;
  if (!images.empty()) {
    std::string work = (std::filesystem::temp_directory_path() / "kestrun-discs-XXXXXX").string();
    // mkdtemp replaces the X characters in the string itself, so work holds the real, unique name
    // afterwards.
    if (mkdtemp(work.data()) == nullptr) return Fail(context, kExitFailed, "cannot make a folder for the disc images");
    std::filesystem::remove(work);
    if (!discs.Insert(images, work, &error)) return Fail(context, kExitFailed, error);
    if (catalog_on_disc) {
      std::optional<std::string> on_disc = discs.Catalog();
      if (!on_disc) return Fail(context, kExitFailed, "no catalog (.CAL) on the disc image " + catalog_argument);
      // From here on the catalog found on the disc stands in for the image, and the steps below
      // open it like a catalog named by its path.
      catalog_argument = *on_disc;
    }
  }
  CatalogAccess catalog;
  std::vector<BackupSet> sets;
  std::list<BKCatalogEntry> rows;
  std::string catalog_path;
  if (!ResolveCatalogArgument(context, catalog_argument, &catalog_path, &error)) {
    return Fail(context, kExitFailed, error, "unknown_job");
  }
  if (!catalog.Open(catalog_path, context.drives, &error) || !catalog.Sets(&sets, &error)) {
    return Fail(context, kExitFailed, error, "bad_catalog");
  }
  if (!ChooseRows(context, catalog, sets, &rows, &error)) return Fail(context, kExitFailed, error);
  // An empty selection is a failure here, unlike the case below where rows were selected but all
  // their files are kept.
  if (rows.empty()) return Fail(context, kExitFailed, "nothing in " + catalog.linux_path() + " matches the selection");
  // The versions point at rows in the list. A list keeps its elements in place, so these pointers
  // hold until a row is removed, after which the grouping must be made again.
  std::vector<ItemVersion> versions = GroupVersions(rows);

  std::string to = a.Has("to") ? AbsolutePath(a.Value("to")) : std::string();
  std::string where = to.empty() ? "their own places" : to;
  // An empty root means the original places: TargetPath then returns the row path unchanged, and
  // no target folder is made.
  std::u16string root = to.empty() ? std::u16string() : context.drives.ToDrivePath(to);
  std::vector<const BKCatalogEntry*> firsts;
  for (const ItemVersion& version : versions) firsts.push_back(version.first);
  // The plan is made from one row per version, not per portion, so a file stored in several
  // portions counts as one item. The function gives the target in Linux form, the form in which
  // the plan shows it.
  const std::vector<PlannedItem> plan = PlanRestore(firsts, *choice, [&](const BKCatalogEntry& row) {
    return Utf16ToUtf8(context.drives.ToLinuxPath(TargetPath(root, row.path)));
  });
  // Items whose existing file is kept are not handed to the library.
  std::set<std::pair<std::u16string, int64_t>> kept;
  for (const PlannedItem& item : plan) {
    // The path and backup time together name a version and are shared by its portions, so removing
    // by this key drops a kept file whole, never just a part of it.
    if (item.action == PlannedAction::kKept) kept.emplace(item.row->path, item.row->backup_time);
  }
  // The names are copied as strings because the plan points at rows, and some of those may be
  // removed before the summary is printed.
  std::vector<std::pair<std::string, std::string>> renames;
  for (const PlannedItem& item : plan) {
    if (item.action == PlannedAction::kRenamed) renames.emplace_back(item.target, item.restored_as);
  }
  // A dry run ends inside this block, before the target folder is made, the lock taken or the
  // library called. Disc images have been inserted by now, since the catalog may have had to come
  // from one.
  if (a.Has("dry-run")) {
    if (context.json) {
      Json items = Json::Array();
      for (const PlannedItem& item : plan) {
        items.Push(Json::Object()
                       .Set("path", context.ShownUtf16(item.row->path))
                       .Set("type", EntryTypeName(item.row->type))
                       .Set("set", SetNumberOf(sets, item.row->backup_time))
                       .Set("target", context.raw ? Json(TargetPath(root, item.row->path)) : Json(item.target))
                       .Set("restored_as", item.restored_as)
                       .Set("action", PlannedActionName(item.action)));
      }
      PrintJson(Json::Object().Set("to", where).Set("items", std::move(items)));
      return kExitOk;
    }
    Table table({"SET>", "TYPE", "SIZE>", "MODIFIED", "PATH", "RESTORED AS", "ACTION"});
    for (const PlannedItem& item : plan) {
      const BKCatalogEntry& row = *item.row;
      table.Add({std::to_string(SetNumberOf(sets, row.backup_time)), EntryTypeName(row.type),
                 row.type == kEntryTypeFile ? std::to_string(row.size) : "-", UtcAsLocalText(row.modify_time),
                 context.Shown(row.path), item.restored_as, PlannedActionName(item.action)});
    }
    table.Print(stdout);
    // Kept items are still among the versions at this point, so they are subtracted: 10 selected
    // with 3 kept gives 7 to restore.
    std::printf("would restore %zu item%s to %s", versions.size() - kept.size(),
                versions.size() - kept.size() == 1 ? "" : "s", where.c_str());
    if (!kept.empty()) std::printf(", keeping %zu existing file%s", kept.size(), kept.size() == 1 ? "" : "s");
    if (!renames.empty()) std::printf(", renaming %zu", renames.size());
    std::printf("\n");
    return kExitOk;
  }
  if (!kept.empty()) {
    rows.remove_if([&](const BKCatalogEntry& row) { return kept.count({row.path, row.backup_time}) != 0; });
    // Removing rows leaves the old versions with pointers to erased elements, so they are grouped
    // anew before anything reads them. The plan is not used after this point for the same reason.
    versions = GroupVersions(rows);
    // When every selected file is kept, the command succeeds here without starting a job.
    if (rows.empty()) {
      if (context.json) {
        PrintJson(Json::Object().Set("catalog", catalog.linux_path()).Set("to", where).Set("selected", 0).Set(
            "kept", static_cast<uint64_t>(kept.size())));
      } else {
        std::printf("Nothing to restore: all %zu selected file%s exist already and are kept\n", kept.size(),
                    kept.size() == 1 ? "" : "s");
      }
      return kExitOk;
    }
  }
  // Summed after the kept files are gone, so the percentage and rate refer to what is really
  // handed to the library.
  uint64_t stored_total = 0;
  for (const ItemVersion& version : versions) stored_total += static_cast<uint64_t>(version.stored_bytes);
  if (!to.empty() && !MakeFolders(to, 0777, &error)) return Fail(context, kExitFailed, "cannot make " + error);
  std::u16string locator = catalog.drive_path();
  if (a.Has("pieces") && images.empty()) {
    std::string pieces = AbsolutePath(a.Value("pieces"));
    if (!IsDirectory(pieces)) return Fail(context, kExitFailed, "--pieces: " + pieces + " is not a folder");
    // The trailing backslash marks the locator as a folder; the default above is the path of the
    // catalog file itself.
    locator = context.drives.ToDrivePath(pieces) + u"\\";
  }
  // Where the user points goes before the recorded piece paths: --pieces,
  // else the folder of a catalog named by its path. A copy of a backup is
  // then read from the copy, never silently from the original.
  // Disc images are found by the piece finder instead.
  std::string preferred;
  if (images.empty() && a.Has("pieces")) {
    preferred = AbsolutePath(a.Value("pieces"));
  } else if (images.empty() && catalog_path == a.Positional()[0]) {
    preferred = catalog.linux_path().substr(0, catalog.linux_path().find_last_of('/'));
  }
  if (!preferred.empty()) {
    // With preferred "/mnt/copy", a piece recorded as "/srv/bk/p1" is looked for as
    // "/mnt/copy/p1"; the slash comes along with the name. Each row is decided on its own, and
    // where no such file exists the recorded path stays, so a partial copy is still used for the
    // pieces it has.
    for (BKCatalogEntry& row : rows) {
      const std::string recorded = Utf16ToUtf8(context.drives.ToLinuxPath(row.belong));
      const size_t name = recorded.find_last_of('/');
      if (name == std::string::npos) continue;  // not a local path
      const std::string copy = preferred + recorded.substr(name);
      if (copy != recorded && Exists(copy) && !IsDirectory(copy)) row.belong = context.drives.ToDrivePath(copy);
    }
  }

  JobGuard guard;  // a restore shares the home's temp folder with the jobs
  // Taken this late, the lock is not needed by a dry run or when nothing is left to restore, and
  // both can finish while another job holds it.
  if (!guard.Lock(context.home, &error)) return Fail(context, kExitFailed, error);
  bool live = isatty(STDERR_FILENO) != 0;
  Progress progress(live, a.Has("verbose"), stored_total, "restore");
  // With neither option the session asks. --yes and --no together were refused above, so the order
  // of the tests doesn't matter.
  Answers answers = a.Has("yes") ? Answers::kYes : a.Has("no") ? Answers::kNo : Answers::kAsk;
  if (context.quiet) progress.SetQuiet();
  // The session gets pointers to progress and the drive map, so both must outlive it; the order of
  // declaration here sees to that.
  JobSession session(answers, &progress, &context.drives, context.raw);
  if (!images.empty()) {
    session.SetPieceFinder([&discs](const std::string& name) { return discs.FolderWith(name); });
  }
  // Set up before the job starts, so that a Ctrl-C during the restore reaches the session and can
  // be reported as a cancelled job.
  session.CatchInterrupt();
  int32_t returned = StartFileRestore(root.c_str(), conflict, &rows, locator.c_str(), &session, &JobSession::Callback);
  // The live line is removed first, or the summary would begin on the same terminal row.
  progress.Clear();

  JobOutcome outcome;
  outcome.result = returned;
  // The session's flag counts only if the job reported its end with the very code that the call
  // returned. Otherwise it may belong to another result, and the code is not treated as a system
  // error.
  outcome.system_error = session.ended() && session.end_result() == returned && session.end_system_error();
  outcome.seconds = progress.ElapsedSeconds();
  // Sizes are unsigned, so a plain subtraction would wrap to a huge number if more skips were
  // reported than versions selected; 3 versions with 5 skips give 0.
  size_t restored = versions.size() >= session.skipped().size() ? versions.size() - session.skipped().size() : 0;
  if (context.json) {
    // The restored count is 0 unless the job returned 0, because after a failure the difference
    // above doesn't tell how many items were written. The text form leaves its line out in that
    // case.
    Json out = Json::Object()
                   .Set("catalog", catalog.linux_path())
                   .Set("to", where)
                   .Set("conflict", a.Has("conflict") ? a.Value("conflict") : "rename")
                   .Set("result", returned)
                   .Set("system_error", outcome.system_error)
                   .Set("meaning", OutcomeMeaning(outcome))
                   .Set("cancelled", session.interrupted())
                   .Set("selected", static_cast<uint64_t>(versions.size()))
                   .Set("restored", returned == 0 ? static_cast<uint64_t>(restored) : static_cast<uint64_t>(0))
                   .Set("kept", static_cast<uint64_t>(kept.size()))
                   .Set("seconds", static_cast<int64_t>(outcome.seconds + 0.5));
    Json renamed = Json::Array();
    for (const auto& [from, as] : renames) renamed.Push(Json::Object().Set("target", from).Set("restored_as", as));
    out.Set("renamed", std::move(renamed));
    out.Set("details", SessionJson(context, session));
    PrintJson(out);
  } else if (!context.quiet) {
    std::printf("Restore %s: %s\n", returned == 0 ? "finished" : "failed", OutcomeMeaning(outcome).c_str());
    std::printf("  selected:    %zu item%s (%s stored) from %s\n", versions.size(), versions.size() == 1 ? "" : "s",
                HumanBytes(stored_total).c_str(), catalog.linux_path().c_str());
    if (returned == 0) std::printf("  restored:    %zu item%s to %s\n", restored, restored == 1 ? "" : "s", where.c_str());
    if (!kept.empty()) std::printf("  kept:        %zu existing file%s\n", kept.size(), kept.size() == 1 ? "" : "s");
    for (const auto& [from, as] : renames) std::printf("  renamed:     %s -> %s\n", from.c_str(), as.c_str());
    PrintSession(context, session);
    std::string rate = progress.Rate();
    std::printf("  time:        %.1f s%s\n", outcome.seconds, rate.empty() ? "" : (", " + rate).c_str());
  }
  // The status is worked out from both the result and the session, so it can differ from kExitOk
  // even if the call returned 0. Fail is called here for its message; the status returned is the
  // one computed here, and statuses other than cancelled and failed pass through without a
  // message.
  int exit_status = OutcomeStatus(outcome, session);
  if (exit_status == kExitCancelled) {
    Fail(context, exit_status, "stopped with Ctrl-C");
  } else if (exit_status == kExitFailed) {
    Fail(context, exit_status, "restore failed: " + OutcomeMeaning(outcome));
  }
  return exit_status;
}

}  // namespace cli
