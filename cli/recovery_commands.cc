// kestrun check CATALOG and kestrun rebuild-catalog DIR: a backup checked
// against its catalog (recovery/backup_check.h), and a lost catalog made
// again from the pieces (recovery/catalog_rebuild.h). Both run the
// library's own code, linked into the host, on the files of this machine.
#include <unistd.h>

#include <cstdio>

#include "base/text.h"
#include "cli/catalog_access.h"
#include "cli/command_context.h"
#include "cli/commands.h"
#include "cli/file_time.h"
#include "cli/files.h"
#include "cli/json.h"
#include "cli/progress.h"
#include "cli/table.h"
#include "recovery/backup_check.h"
#include "recovery/catalog_rebuild.h"

namespace cli {
namespace {

// The folder part of a Linux path.
std::string FolderOfPath(const std::string& path) {
  // "/b/a" gives "/b", "/a" gives "/" rather than an empty string, and a bare "a" gives the
  // current folder ".".
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The set number of a --set argument: a number, or a piece of the set.
bool SetNumberOfArgument(const std::vector<BackupSet>& sets, const std::string& argument,
                         const DriveMap& drives, int* number, std::string* error) {
  std::u16string piece;
  // The argument is first resolved to the path of a piece, whichever form it has, and the set is
  // then the first one that lists exactly this path. The number is written only on a match, so a
  // caller's default survives a failure.
  if (!FindSetPiece(sets, argument, drives, &piece, error)) return false;
  for (const BackupSet& set : sets) {
    for (const BKBackupFileEntry& entry : set.pieces) {
      if (entry.path == piece) {
        *number = set.number;
        return true;
      }
    }
  }
  *error = "no set holds " + argument;
  return false;
}

// Builds one line from the parts a problem has, such as "set 2, PIECE at offset 0, item ITEM:
// what". Empty names are left out, and so is a negative offset; offset 0 is a real position and is
// shown.
std::string ProblemLine(const CommandContext& context, const CheckProblem& problem) {
  std::string line = "set " + std::to_string(problem.set);
  if (!problem.piece.empty()) line += ", " + context.Shown(problem.piece);
  if (problem.offset >= 0) line += " at offset " + std::to_string(problem.offset);
  if (!problem.item.empty()) line += ", item " + context.Shown(problem.item);
  return line + ": " + problem.what;
}

}  // namespace

int CheckCommand(const Args& args, const std::string& global_home) {
  CommandContext context;
  int status = PrepareCommand("check", args,
                              {{"read-data", false, false}, {"set", true, false}, {"pieces", true, false}},
                              global_home, &context);
  // A status of zero or more is a finished exit status; a negative one means the command goes on.
  if (status >= 0) return status;
  if (!ExpectPositional(&context, 1, "the catalog", &status)) return status;
  const Arguments& a = context.args;
  CatalogAccess catalog;
  std::vector<BackupSet> sets;
  std::string error;
  // The sets are loaded before the options are looked at, because --set is resolved against them.
  // The || keeps Sets from being called on a catalog that did not open.
  if (!catalog.Open(a.Positional()[0], context.drives, &error) || !catalog.Sets(&sets, &error)) {
    return Fail(context, kExitFailed, error);
  }
  CheckOptions options;
  options.read_data = a.Has("read-data");
  // Without --set nothing is written here, and options.set keeps the default of CheckOptions.
  if (a.Has("set") && !SetNumberOfArgument(sets, a.Value("set"), context.drives, &options.set, &error)) {
    return Fail(context, kExitUsage, error);
  }
  options.piece_folders.push_back(FolderOfPath(catalog.linux_path()));
  if (a.Has("pieces")) {
    const std::string pieces = AbsolutePath(a.Value("pieces"));
    if (!IsDirectory(pieces)) return Fail(context, kExitUsage, "--pieces: " + pieces + " is not a folder");
    // The folder named by the user goes in front of the catalog's own folder, which stays in the
    // list as the second entry.
    options.piece_folders.insert(options.piece_folders.begin(), pieces);
  }
  // The total starts at 0 because the size to read is known only once the check reports it; until
  // then Rate gives an empty string.
  Progress progress(isatty(STDERR_FILENO) != 0, false, 0, "check");
  // The callback holds a reference to progress, so progress must outlive the CheckBackup call.
  // SetTotal comes before Update because Update may draw at once, and the rate in that line is
  // worked out from the total.
  options.progress = [&progress](uint64_t done, uint64_t total) {
    progress.SetTotal(total);
    // A total of 0 counts as done, which also avoids a division by zero. Otherwise the share is
    // rounded down: 1 of 3 bytes gives 33, and 100 is reached only when done equals total.
    progress.Update(total == 0 ? 100 : static_cast<uint32_t>(done * 100 / total),
                    HumanBytes(done) + " of " + HumanBytes(total) + " read");
  };

  CheckSummary summary;
  const int32_t ran = CheckBackup(catalog.drive_path(), options, &summary, &error);
  progress.Clear();
  // A nonzero return means that the check itself could not run, and no summary is printed.
  // Problems found in the backup arrive in the summary with a return of 0 and are judged by the
  // list being empty.
  if (ran != 0) return Fail(context, kExitFailed, error);
  const bool passed = summary.problems.empty();
  if (context.json) {
    Json problems = Json::Array();
    for (const CheckProblem& problem : summary.problems) {
      // Parts that ProblemLine would leave out become null here, so every problem object has the
      // same keys and a reader can tell a missing offset from offset 0.
      problems.Push(Json::Object()
                        .Set("set", problem.set)
                        .Set("piece", problem.piece.empty() ? Json::Null() : Json(context.ShownUtf16(problem.piece)))
                        .Set("offset", problem.offset >= 0 ? Json(problem.offset) : Json::Null())
                        .Set("item", problem.item.empty() ? Json::Null() : Json(context.ShownUtf16(problem.item)))
                        .Set("problem", problem.what));
    }
    PrintJson(Json::Object()
                   .Set("catalog", catalog.linux_path())
                   .Set("read_data", options.read_data)
                   .Set("passed", passed)
                   .Set("sets", summary.sets)
                   .Set("pieces", summary.pieces)
                   .Set("portions", summary.portions)
                   .Set("items_read", summary.items)
                   .Set("stored_bytes_read", summary.stored_bytes_read)
                   .Set("seconds", static_cast<int64_t>(progress.ElapsedSeconds() + 0.5))
                   .Set("problems", std::move(problems)));
  } else {
    // The string holding the problem count is a temporary that lives until the end of the whole
    // statement, so the pointer taken from it stays valid during printf.
    std::printf("Check %s: %s\n", passed ? "passed" : "failed",
                passed ? "no problem found"
                       : (std::to_string(summary.problems.size()) + " problem" +
                          (summary.problems.size() == 1 ? "" : "s") + " found")
                             .c_str());
    std::printf("  catalog:     %s\n", catalog.linux_path().c_str());
    std::printf("  checked:     %d set%s, %d piece%s, %llu portion%s\n", summary.sets,
                summary.sets == 1 ? "" : "s", summary.pieces, summary.pieces == 1 ? "" : "s",
                static_cast<unsigned long long>(summary.portions), summary.portions == 1 ? "" : "s");
    if (options.read_data) {
      std::printf("  read:        %llu item%s, %s stored\n", static_cast<unsigned long long>(summary.items),
                  summary.items == 1 ? "" : "s", HumanBytes(summary.stored_bytes_read).c_str());
    } else {
      std::printf("  read:        trailers only (--read-data reads and decodes every portion)\n");
    }
    // The rate is empty for a run of less than half a second or when no total was reported; the
    // time then stands alone without a comma.
    const std::string rate = progress.Rate();
    std::printf("  time:        %.1f s%s\n", progress.ElapsedSeconds(), rate.empty() ? "" : (", " + rate).c_str());
    for (const CheckProblem& problem : summary.problems) {
      std::printf("  problem:     %s\n", ProblemLine(context, problem).c_str());
    }
  }
  // The exit status tells a failed check from a passed one in both output forms, so scripts need
  // not parse the text.
  return passed ? kExitOk : kExitFailed;
}

int RebuildCatalogCommand(const Args& args, const std::string& global_home) {
  CommandContext context;
  int status = PrepareCommand("rebuild-catalog", args, {{"out", true, false}}, global_home, &context);
  if (status >= 0) return status;
  if (!ExpectPositional(&context, 1, "the folder of the pieces", &status)) return status;
  const std::string folder = AbsolutePath(context.args.Positional()[0]);
  if (!IsDirectory(folder)) return Fail(context, kExitUsage, folder + " is not a folder");
  // Without --out the catalog is written into the folder of the pieces, under the usual catalog
  // file name.
  const std::string out = context.args.Has("out") ? AbsolutePath(context.args.Value("out"))
                                                  : folder + "/" + kCatalogFileName;
  RebuildReport report;
  std::string error;
  // On failure the report is dropped and only the error is shown, so the output below can take the
  // report as that of a finished rebuild.
  if (RebuildCatalog(folder, context.drives.ToDrivePath(out), &report, &error) != 0) {
    return Fail(context, kExitFailed, error);
  }
  if (context.json) {
    Json sets = Json::Array();
    // Sets are numbered from 1 by their place in the report. The text form below counts the same
    // way, so both outputs give a set the same number.
    int number = 0;
    for (const RebuiltSet& set : report.sets) {
      sets.Push(Json::Object()
                    .Set("set", ++number)
                    .Set("time", LocalFieldsIso(set.backup_time))
                    .Set("host", set.host)
                    .Set("container", context.ShownUtf16(set.container))
                    .Set("pieces", set.pieces)
                    .Set("complete", set.complete)
                    .Set("encrypted", set.encrypted)
                    .Set("rows", set.rows)
                    .Set("items_left_out", set.items_left_out));
    }
    Json notes = Json::Array();
    for (const RebuildNote& note : report.notes) {
      notes.Push(Json::Object().Set("piece", note.piece).Set("note", note.what));
    }
    PrintJson(Json::Object()
                   .Set("catalog", out)
                   .Set("sets", std::move(sets))
                   .Set("notes", std::move(notes)));
  } else {
    std::printf("Catalog rebuilt: %s\n", out.c_str());
    int number = 0;
    for (const RebuiltSet& set : report.sets) {
      std::printf("  set %d:       %s, %d piece%s, %llu row%s%s%s\n", ++number,
                  LocalFieldsText(set.backup_time).c_str(), set.pieces, set.pieces == 1 ? "" : "s",
                  static_cast<unsigned long long>(set.rows), set.rows == 1 ? "" : "s",
                  set.encrypted ? ", encrypted" : "", set.complete ? "" : ", unfinished");
    }
    for (const RebuildNote& note : report.notes) {
      std::printf("  note:        %s%s%s\n", note.piece.c_str(), note.piece.empty() ? "" : ": ",
                  note.what.c_str());
    }
  }
  // Notes don't undo the rebuild: the catalog has been written, but even one note changes the exit
  // status from kExitOk to kExitSkipped, so a script notices that something needs a look.
  return report.notes.empty() ? kExitOk : kExitSkipped;
}

}  // namespace cli
