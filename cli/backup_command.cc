// kestrun backup ID: runs a job through StartFileBackup and tells its end.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "base/text.h"
#include "cli/catalog_access.h"
#include "cli/set_totals.h"
#include "cli/command_context.h"
#include "cli/commands.h"
#include "cli/file_time.h"
#include "cli/files.h"
#include "cli/job_file.h"
#include "cli/job_guard.h"
#include "cli/job_session.h"
#include "cli/job_summary.h"
#include "cli/json.h"
#include "cli/password.h"
#include "cli/progress.h"
#include "cli/table.h"
#include "include/kestrun.h"

namespace cli {
namespace {

// Bytes of the regular files below the sources (symbolic links are not
// followed, as the walk does not enter them). Only for the rate on a
// terminal; unreadable parts are left out.
uint64_t SelectionBytes(const CommandContext& context, const JobSpec& job) {
  namespace fs = std::filesystem;
  uint64_t total = 0;
  for (const JobNode& node : job.nodes) {
    fs::path root(Utf16ToUtf8(context.drives.ToLinuxPath(node.path)));
    std::error_code error;
    if (fs::is_regular_file(fs::symlink_status(root, error))) {
      total += fs::file_size(root, error);
      continue;
    }
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      std::error_code ignored;
      if (it->is_regular_file(ignored) && !it->is_symlink(ignored)) total += it->file_size(ignored);
    }
  }
  return total;
}

// What the newest set of the job's catalog holds.
struct StoredSet {
  bool known = false;
  std::string note;  // why it is not known
  BackupSet set;
  uint64_t files = 0;
  uint64_t folders = 0;
  uint64_t bytes = 0;
  uint64_t stored_bytes = 0;
};

StoredSet ReadStoredSet(const CommandContext& context, const JobSpec& job) {
  StoredSet stored;
  std::string folder = Utf16ToUtf8(context.drives.ToLinuxPath(job.destination));
  CatalogAccess catalog;
  std::vector<BackupSet> sets;
  if (!catalog.Open(folder, context.drives, &stored.note) || !catalog.Sets(&sets, &stored.note)) return stored;
  if (sets.empty()) {
    stored.note = "the catalog records no set";
    return stored;
  }
  stored.set = sets.back();
  // Counted by the database: a set of a million items is four numbers here.
  SetTotals totals;
  if (!CountSetTotals(catalog.linux_path(), stored.set.pieces.front().path, &totals, &stored.note)) return stored;
  stored.files = totals.files;
  stored.folders = totals.folders;
  stored.bytes = totals.bytes;
  stored.stored_bytes = totals.stored_bytes;
  stored.known = true;
  return stored;
}

// A set is known by its backup time, the local time of its start in whole
// seconds, so a run that started in the same second as the job's newest set
// would merge into it in every listing and restore. Waits (at most two
// seconds) until the clock has passed the newest set of the destination.
void WaitPastNewestSet(const CommandContext& context, const JobSpec& job) {
  std::string folder = Utf16ToUtf8(context.drives.ToLinuxPath(job.destination));
  CatalogAccess catalog;
  std::vector<BackupSet> sets;
  std::string ignored;
  if (!IsDirectory(folder) || !catalog.Open(folder, context.drives, &ignored) || !catalog.Sets(&sets, &ignored) ||
      sets.empty()) {
    return;
  }
  int64_t newest = sets.back().backup_time;
  for (int waited = 0; LocalNowFields() <= newest && waited < 40; ++waited) usleep(50 * 1000);
}

}  // namespace

int BackupCommand(const Args& args, const std::string& global_home) {
  CommandContext context;
  int status = PrepareCommand("backup", args, {{"yes", false, false}, {"no", false, false}, {"verbose", false, false}},
                              global_home, &context);
  if (status >= 0) return status;
  if (!ExpectPositional(&context, 1, "the job ID", &status)) return status;
  if (context.args.Has("yes") && context.args.Has("no")) return Fail(context, kExitUsage, "--yes and --no exclude each other");
  std::optional<long long> id = ParseNumber(context.args.Positional()[0], 1, 2147483647);
  if (!id) return Fail(context, kExitUsage, "the job ID must be a number, not \"" + context.args.Positional()[0] + "\"");
  std::string job_path = context.home.JobFile(static_cast<int>(*id));
  if (!Exists(job_path)) {
    return Fail(context, kExitFailed,
                "no job " + std::to_string(*id) + " in " + context.home.folder() + " (kestrun job create makes one)");
  }
  JobSpec job;
  std::string error;
  if (!ReadJobFile(job_path, &job, &error)) return Fail(context, kExitFailed, error);

  JobGuard guard;
  if (!guard.Lock(context.home, &error) || !guard.PrepareKeptCatalog(static_cast<int>(*id), job.destination, &error)) {
    return Fail(context, kExitFailed, error);
  }
  WaitPastNewestSet(context, job);
  bool live = isatty(STDERR_FILENO) != 0;
  Progress progress(live, context.args.Has("verbose"), live ? SelectionBytes(context, job) : 0, "backup");
  Answers answers = context.args.Has("yes") ? Answers::kYes : context.args.Has("no") ? Answers::kNo : Answers::kAsk;
  JobSession session(answers, &progress, &context.drives, context.raw);
  session.CatchInterrupt();
  int32_t returned = StartFileBackup(static_cast<int32_t>(*id), &session, &JobSession::Callback);
  progress.Clear();
  std::string save_error;
  bool saved = guard.SaveKeptCatalog(&save_error);

  JobOutcome outcome;
  outcome.title = "backup of job " + std::to_string(*id);
  outcome.result = returned;
  outcome.system_error = session.ended() && session.end_result() == returned && session.end_system_error();
  outcome.seconds = progress.ElapsedSeconds();
  StoredSet stored;
  if (returned == 0) stored = ReadStoredSet(context, job);

  if (context.json) {
    Json out = Json::Object()
                   .Set("job", static_cast<int64_t>(*id))
                   .Set("result", returned)
                   .Set("system_error", outcome.system_error)
                   .Set("meaning", OutcomeMeaning(outcome))
                   .Set("cancelled", session.interrupted())
                   .Set("seconds", static_cast<int64_t>(outcome.seconds + 0.5));
    if (stored.known) {
      Json pieces = Json::Array();
      for (const BKBackupFileEntry& piece : stored.set.pieces) pieces.Push(context.ShownUtf16(piece.path));
      out.Set("set", Json::Object()
                         .Set("number", stored.set.number)
                         .Set("kind", SetStateName(stored.set.state))
                         .Set("time", LocalFieldsIso(stored.set.backup_time))
                         .Set("encrypted", stored.set.encrypted)
                         .Set("files", stored.files)
                         .Set("folders", stored.folders)
                         .Set("bytes", stored.bytes)
                         .Set("stored_bytes", stored.stored_bytes)
                         .Set("pieces", std::move(pieces)));
    } else if (returned == 0) {
      out.Set("set_note", stored.note);
    }
    Json extra = SessionJson(context, session);
    out.Set("details", std::move(extra));
    std::fputs(out.Dump().c_str(), stdout);
  } else {
    std::printf("Backup of job %lld %s: %s\n", *id, returned == 0 ? "finished" : "failed", OutcomeMeaning(outcome).c_str());
    if (stored.known) {
      std::printf("  stored:      %llu file%s, %llu folder%s, %s (%s in the pieces)\n",
                  static_cast<unsigned long long>(stored.files), stored.files == 1 ? "" : "s",
                  static_cast<unsigned long long>(stored.folders), stored.folders == 1 ? "" : "s",
                  HumanBytes(stored.bytes).c_str(), HumanBytes(stored.stored_bytes).c_str());
      std::printf("  set:         %d (%s), %s%s\n", stored.set.number, SetStateName(stored.set.state),
                  LocalFieldsText(stored.set.backup_time).c_str(), stored.set.encrypted ? ", encrypted" : "");
      const char* label = "  pieces:     ";
      for (const BKBackupFileEntry& piece : stored.set.pieces) {
        std::printf("%s %s\n", label, context.Shown(piece.path).c_str());
        label = "             ";
      }
    } else if (returned == 0) {
      std::printf("  stored:      not known (%s)\n", stored.note.c_str());
    }
    PrintSession(context, session);
    std::string rate = progress.Rate();
    std::printf("  time:        %.1f s%s\n", outcome.seconds, rate.empty() ? "" : (", " + rate).c_str());
  }
  int exit_status = OutcomeStatus(outcome, session);
  if (!saved) {
    Fail(context, kExitFailed, "the job's catalog could not be kept: " + save_error);
    if (exit_status == kExitOk || exit_status == kExitSkipped) exit_status = kExitFailed;
  }
  if (exit_status == kExitCancelled) {
    Fail(context, exit_status, "stopped with Ctrl-C");
  } else if (exit_status == kExitFailed) {
    std::string reason = OutcomeMeaning(outcome);
    if (returned == kResultCannotOpen && !job.sealed_password.empty() && !CanUnseal(job.sealed_password)) {
      reason += "; the job's password was sealed by another account or under another key: run the backup as "
                "the account that made the job, or make it again with kestrun job create --force";
    }
    Fail(context, exit_status, "backup of job " + std::to_string(*id) + " failed: " + reason);
  }
  return exit_status;
}

}  // namespace cli
