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
#include "cli/disc_recorders.h"
#include "cli/destination_check.h"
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
    // An error on opening a root or advancing in it ends that root's walk and keeps what was added
    // before; the other sources are still counted.
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      // A failed type query must not end the walk, so it gets an error code apart from the one the
      // loop tests.
      std::error_code ignored;
      if (it->is_regular_file(ignored) && !it->is_symlink(ignored)) total += it->file_size(ignored);
    }
  }
  return total;
}

// What the newest set of the job's catalog holds.
struct StoredSet {
  // Set last, once the totals below are filled; while it is false they are not to be used.
  bool known = false;
  std::string note;  // why it is not known
  BackupSet set;
  uint64_t files = 0;
  uint64_t folders = 0;
  uint64_t bytes = 0;
  uint64_t stored_bytes = 0;
};

// Where a job's catalog can be read: beside its pieces; for a disc job, whose
// catalog is on its last disc, the job's kept copy; for online storage, whose
// objects are not local files, the local catalog given.
std::string CatalogPlace(const CommandContext& context, int id, const JobSpec& job,
                         const std::string& online_catalog) {
  if (job.media_type == u"online_storage") return online_catalog;
  if (job.media_type == kOpticalDiskMediaType) {
    return context.home.folder() + "/catalog/job-" + std::to_string(id) + ".CAL";
  }
  return Utf16ToUtf8(context.drives.ToLinuxPath(job.destination));
}

// Goes step by step and returns early, with known false and the reason in note, when opening the
// catalog, reading the sets or counting fails.
StoredSet ReadStoredSet(const CommandContext& context, int id, const JobSpec& job,
                        const std::string& online_catalog) {
  StoredSet stored;
  std::string folder = CatalogPlace(context, id, job, online_catalog);
  CatalogAccess catalog;
  std::vector<BackupSet> sets;
  if (!catalog.Open(folder, context.drives, &stored.note) || !catalog.Sets(&sets, &stored.note)) return stored;
  if (sets.empty()) {
    stored.note = "the catalog records no set";
    return stored;
  }
  // Sets returns them in rising order of backup time, so the last one is the newest.
  stored.set = sets.back();
  // Counted by the database: a set of a million items is four numbers here.
  SetTotals totals;
  // One piece path is enough to name the set to CountSetTotals. front() is valid because Sets only
  // builds a set from a piece it has read.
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
void WaitPastNewestSet(const CommandContext& context, int id, const JobSpec& job,
                       const std::string& online_catalog) {
  std::string folder = CatalogPlace(context, id, job, online_catalog);
  CatalogAccess catalog;
  std::vector<BackupSet> sets;
  std::string ignored;
  // For online storage the place is the catalog file itself, so existence is tested; otherwise a
  // directory is required. When the place is absent, unreadable or without sets, the function
  // returns at once.
  const bool present = job.media_type == u"online_storage" ? Exists(folder) : IsDirectory(folder);
  if (!present || !catalog.Open(folder, context.drives, &ignored) || !catalog.Sets(&sets, &ignored) ||
      sets.empty()) {
    return;
  }
  int64_t newest = sets.back().backup_time;
  // Goes on while the clock still reads the newest set's second or an earlier one. Forty rounds of
  // 50 ms give the two seconds, so a set dated in the future, for example after the clock was set
  // back, delays the run but cannot hang it.
  for (int waited = 0; LocalNowFields() <= newest && waited < 40; ++waited) usleep(50 * 1000);
}

// The recorder of a disc job, from the home's settings file.
std::optional<RecorderEntry> DiscRecorderOf(const CommandContext& context, const JobSpec& job) {
  // The empty test protects destination[0] below, the character the recorder is looked up by.
  if (job.media_type != kOpticalDiskMediaType || job.destination.empty()) return std::nullopt;
  std::string bytes;
  std::string ignored;
  if (!ReadWholeFile(context.home.SettingsFile(), &bytes, &ignored)) return std::nullopt;
  return HomeRecorder(bytes, job.destination[0]);
}

// The sets and pieces the destination's catalog records.
struct RecordedPieces {
  struct Set {
    int64_t backup_time = 0;
    size_t present_pieces = 0;  // pieces that existed when read
  };
  std::vector<Set> sets;
  std::vector<std::string> missing;  // Linux paths of recorded pieces that are not there

  // Leaves both lists empty when the folder or its catalog cannot be read, so a first backup
  // simply has nothing recorded. It appends without clearing, so each reading needs a fresh
  // object.
  void Read(const CommandContext& context, const JobSpec& job) {
    std::string folder = Utf16ToUtf8(context.drives.ToLinuxPath(job.destination));
    CatalogAccess catalog;
    std::vector<BackupSet> found;
    std::string ignored;
    if (!IsDirectory(folder) || !catalog.Open(folder, context.drives, &ignored) || !catalog.Sets(&found, &ignored)) {
      return;
    }
    for (const BackupSet& set : found) {
      Set entry{set.backup_time, 0};
      for (const BKBackupFileEntry& piece : set.pieces) {
        std::string path = Utf16ToUtf8(context.drives.ToLinuxPath(piece.path));
        if (Exists(path)) {
          ++entry.present_pieces;
        } else {
          missing.push_back(path);
        }
      }
      sets.push_back(entry);
    }
  }

  // The sets of `before` that this catalog no longer records, and the
  // pieces of them that were there: what a start-over removed.
  std::pair<size_t, size_t> RemovedSince(const RecordedPieces& before) const {
    // Suppose before holds time 100 with 2 present pieces and time 200 with 1, and this catalog
    // now holds only 300: the result is 2 sets and 3 pieces. Pieces already absent at the first
    // reading are not counted as removed.
    size_t removed_sets = 0, removed_pieces = 0;
    for (const Set& old : before.sets) {
      // Matched by backup time because set numbers are handed out anew at each read and would
      // shift once older sets go.
      bool kept = std::any_of(sets.begin(), sets.end(), [&](const Set& now) { return now.backup_time == old.backup_time; });
      if (kept) continue;
      ++removed_sets;
      removed_pieces += old.present_pieces;
    }
    return {removed_sets, removed_pieces};
  }
};

}  // namespace

int BackupCommand(const Args& args, const std::string& global_home) {
  CommandContext context;
  int status = PrepareCommand("backup", args,
                              {{"yes", false, false},
                               {"no", false, false},
                               {"start-over", false, false},
                               {"verbose", false, false}},
                              global_home, &context);
  // A negative status means the command should go on; zero or more is the exit status to return at
  // once.
  if (status >= 0) return status;
  if (!ExpectPositional(&context, 1, "the job ID", &status)) return status;
  if (context.args.Has("yes") && context.args.Has("no")) return Fail(context, kExitUsage, "--yes and --no exclude each other");
  // The upper bound is the largest signed 32-bit value, so the casts of the ID to int and int32_t
  // further down cannot change it.
  std::optional<long long> id = ParseNumber(context.args.Positional()[0], 1, 2147483647);
  if (!id) return Fail(context, kExitUsage, "the job ID must be a number, not \"" + context.args.Positional()[0] + "\"");
  std::string job_path = context.home.JobFile(static_cast<int>(*id));
  if (!Exists(job_path)) {
    return Fail(context, kExitFailed,
                "no job " + std::to_string(*id) + " in " + context.home.folder() + " (kestrun job create makes one)",
                "unknown_job");
  }
  JobSpec job;
  std::string error;
  if (!ReadJobFile(job_path, &job, &error)) return Fail(context, kExitFailed, error);
  const std::string destination = Utf16ToUtf8(context.drives.ToLinuxPath(job.destination));
  std::string code;
  if (!CheckDestination(job, destination, &error, &code)) return Fail(context, kExitFailed, error, code);
  std::vector<std::string> notes;
  for (const JobNode& node : job.nodes) {
    const std::string source = Utf16ToUtf8(context.drives.ToLinuxPath(node.path));
    // Only a destination strictly below a source is noted: with source /data and destination
    // /data/backup the note appears, with /data for both it does not.
    if (IsFolderDestination(job) && IsSameOrInside(destination, source) && destination != source) {
      notes.push_back("the destination " + destination + " lies inside the source " + source + " and was left out");
    }
  }

  JobGuard guard;
  // The order matters: the kept catalog is prepared only once the lock is held, and a failure of
  // either ends the command with its text. The guard lives to the end of the function, past the
  // last catalog read.
  if (!guard.Lock(context.home, &error) || !guard.PrepareKeptCatalog(static_cast<int>(*id), job.destination, &error)) {
    return Fail(context, kExitFailed, error);
  }
  // Must stay ahead of StartFileBackup, as the second in which the run starts identifies the new
  // set.
  WaitPastNewestSet(context, static_cast<int>(*id), job, guard.LibraryCatalogPath());
  RecordedPieces recorded;
  // Read before the run for two uses: the missing pieces go to the session, and the sets are the
  // base for telling what a start-over removed.
  recorded.Read(context, job);
  bool live = isatty(STDERR_FILENO) != 0;
  // Walking all sources takes time, so it is done only when stderr is a terminal; otherwise the
  // total is 0.
  Progress progress(live, context.args.Has("verbose"), live ? SelectionBytes(context, job) : 0, "backup");
  Answers answers = context.args.Has("yes") ? Answers::kYes : context.args.Has("no") ? Answers::kNo : Answers::kAsk;
  if (context.quiet) progress.SetQuiet();
  JobSession session(answers, &progress, &context.drives, context.raw);
  std::string last_disc;
  // Only a pseudo recorder yields an image path. For other jobs last_disc stays empty, which later
  // suppresses the list of discs.
  if (std::optional<RecorderEntry> recorder = DiscRecorderOf(context, job); recorder && recorder->pseudo) {
    session.SetPseudoDiscImage(recorder->target);
    last_disc = recorder->target;
  }
  session.AllowStartOver(context.args.Has("start-over"));
  session.SetMissingPieces(recorded.missing);
  session.CatchInterrupt();
  // The session must be fully configured by now, since it is handed over here together with its
  // callback.
  int32_t returned = StartFileBackup(static_cast<int32_t>(*id), &session, &JobSession::Callback);
  progress.Clear();
  std::string save_error;
  // A failed save does not return here: the backup has already ended, so its outcome is reported
  // first and the save error after it.
  bool saved = guard.SaveKeptCatalog(&save_error);

  JobOutcome outcome;
  outcome.title = "backup of job " + std::to_string(*id);
  outcome.result = returned;
  // The flag counts only when the session saw an end carrying the same code as the return value;
  // otherwise it could belong to a different result.
  outcome.system_error = session.ended() && session.end_result() == returned && session.end_system_error();
  outcome.seconds = progress.ElapsedSeconds();
  StoredSet stored;
  // Done only for result 0, since after a failed run the newest set in the catalog may be one from
  // an earlier run.
  if (returned == 0) stored = ReadStoredSet(context, static_cast<int>(*id), job, guard.JobCatalogPath());
  std::pair<size_t, size_t> removed{0, 0};
  if (session.started_over()) {
    RecordedPieces after;
    after.Read(context, job);
    removed = after.RemovedSince(recorded);
  }

  if (context.json) {
    // Seconds are rounded to the nearest whole by adding 0.5 before the cast, so 12.6 becomes 13.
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
      // A finished job whose set could not be read has set_note in place of set; a failed one has
      // neither.
      out.Set("set_note", stored.note);
    }
    Json note_list = Json::Array();
    for (const std::string& note : notes) note_list.Push(note);
    out.Set("notes", std::move(note_list));
    if (session.started_over()) {
      out.Set("started_over", Json::Object()
                                  .Set("sets_removed", static_cast<uint64_t>(removed.first))
                                  .Set("pieces_removed", static_cast<uint64_t>(removed.second)));
    }
    Json extra = SessionJson(context, session);
    out.Set("details", std::move(extra));
    PrintJson(out);
  } else if (!context.quiet) {
    std::printf("Backup of job %lld %s: %s\n", *id, returned == 0 ? "finished" : "failed", OutcomeMeaning(outcome).c_str());
    if (stored.known) {
      std::printf("  stored:      %llu file%s, %llu folder%s, %s (%s in the pieces)\n",
                  static_cast<unsigned long long>(stored.files), stored.files == 1 ? "" : "s",
                  static_cast<unsigned long long>(stored.folders), stored.folders == 1 ? "" : "s",
                  HumanBytes(stored.bytes).c_str(), HumanBytes(stored.stored_bytes).c_str());
      std::printf("  set:         %d (%s), %s%s\n", stored.set.number, SetStateName(stored.set.state),
                  LocalFieldsText(stored.set.backup_time).c_str(), stored.set.encrypted ? ", encrypted" : "");
      // The label is printed once and then replaced by blanks of the same width, so further paths
      // line up under the first.
      const char* label = "  pieces:     ";
      for (const BKBackupFileEntry& piece : stored.set.pieces) {
        std::printf("%s %s\n", label, context.Shown(piece.path).c_str());
        label = "             ";
      }
    } else if (returned == 0) {
      std::printf("  stored:      not known (%s)\n", stored.note.c_str());
    }
    if (!last_disc.empty() && returned == 0) {
      std::vector<std::string> discs = session.finished_discs();
      discs.push_back(last_disc);
      const char* label = "  discs:      ";
      for (const std::string& disc : discs) {
        std::printf("%s %s\n", label, disc.c_str());
        label = "             ";
      }
    }
    for (const std::string& note : notes) std::printf("  note:        %s\n", note.c_str());
    if (session.started_over()) {
      std::printf("  started over: %zu earlier set%s and %zu piece%s removed\n", removed.first,
                  removed.first == 1 ? "" : "s", removed.second, removed.second == 1 ? "" : "s");
    }
    PrintSession(context, session);
    std::string rate = progress.Rate();
    std::printf("  time:        %.1f s%s\n", outcome.seconds, rate.empty() ? "" : (", " + rate).c_str());
  }
  int exit_status = OutcomeStatus(outcome, session);
  if (!saved) {
    Fail(context, kExitFailed, "the job's catalog could not be kept: " + save_error);
    // An unsaved catalog turns success or skipped into failure, while any other status, such as
    // cancelled, stays as it is.
    if (exit_status == kExitOk || exit_status == kExitSkipped) exit_status = kExitFailed;
  }
  if (exit_status == kExitCancelled) {
    Fail(context, exit_status, "stopped with Ctrl-C");
  } else if (exit_status == kExitFailed) {
    std::string reason = OutcomeMeaning(outcome);
    // The hint needs all three: the cannot-open result, a sealed password in the job, and a failed
    // attempt to unseal it here. Without the last test, an ordinary open failure would be blamed
    // on the password.
    if (returned == kResultCannotOpen && !job.sealed_password.empty() && !CanUnseal(job.sealed_password)) {
      reason += "; the job's password was sealed by another account or under another key: run the backup as "
                "the account that made the job, or make it again with kestrun job create --force";
    }
    Fail(context, exit_status, "backup of job " + std::to_string(*id) + " failed: " + reason);
  }
  return exit_status;
}

}  // namespace cli
