// End-to-end tests of the everyday options of the kestrun binary: what a
// job leaves out, and the destination checks that keep a backup off a disk
// that is not mounted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "gtest/gtest.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/tmpfs_mount.h"

namespace {

using nlohmann::json;

// Parses without exceptions: bad text gives a discarded value, which is reported together with
// both output streams. The whole of standard output must be one JSON value, so a stray message
// before or after it fails the check too.
json ParseJson(const RunResult& run) {
  json value = json::parse(run.out, nullptr, false);
  EXPECT_FALSE(value.is_discarded()) << "not JSON: " << run.out << run.err;
  return value;
}

// Asks the binary itself what a backup holds, through `ls --json`. The set makes comparisons
// independent of the listing's order, but it also hides a path listed twice.
std::set<std::string> StoredPaths(const CliSandbox& box, const std::string& catalog) {
  std::set<std::string> paths;
  RunResult run = box.Run({"ls", catalog, "--json"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // The listing needs a name of its own: a loop straight over ParseJson(run)["items"] would walk
  // through a temporary that is already destroyed.
  const json listing = ParseJson(run);
  for (const json& item : listing["items"]) paths.insert(item["path"]);
  return paths;
}

// Puts the ways of leaving something out into one job: a name pattern, an absolute path, a pattern
// file, tagged cache folders and the destination itself, which lies inside the source. Each has a
// file in the tree that would show up in the listing if its rule did not work.
TEST(DailyUseTest, ExcludesAndADestinationInsideTheSourceAreLeftOut) {
  CliSandbox box;
  box.WriteFile("src/keep.txt", "keep");
  box.WriteFile("src/scratch.tmp", "tmp");
  box.WriteFile("src/deep/more.tmp", "tmp");
  box.WriteFile("src/.cache/blob", "cache");
  box.WriteFile("src/tagged/CACHEDIR.TAG", "Signature: 8a477f597d28d172789f06886806bc55\n");
  box.WriteFile("src/tagged/big", "cached");
  box.WriteFile("src/logs/app.log", "log");
  // Counterpart of src/logs/app.log: the pattern "/logs" starts with a slash and so matches just
  // at the top of the source. This deeper folder of the same name has to stay in the backup.
  box.WriteFile("src/deep/logs/kept.log", "not anchored at the source");
  // The comment, the empty line and the blanks around the pattern must all disappear; what is left
  // of this file in the job is the single entry "/logs".
  box.WriteFile("excludes", "# one pattern a line\n\n  /logs  \n");
  RunResult made = box.Run({"job", "create", "1", "--source", box.Path("src"), "--dest", box.Path("src/backup"),
                            "--exclude", "*.tmp", "--exclude", box.Path("src/.cache"), "--exclude-file",
                            box.Path("excludes"), "--exclude-caches", "--json"});
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  json job = ParseJson(made);
  // Arrays compare in order: the --exclude options as given, then the pattern file, then the cache
  // rule. The absolute path src/.cache has become "/.cache", relative to the source.
  EXPECT_EQ(job["excludes"], json::parse(R"([{"pattern":"*.tmp"},{"pattern":"/.cache"},{"pattern":"/logs"},
                                              {"if_present":"CACHEDIR.TAG"}])"));
  // An ASSERT, because the next line indexes the first note.
  ASSERT_EQ(job["notes"].size(), 1u);
  EXPECT_NE(job["notes"][0].get<std::string>().find("leaves it out"), std::string::npos);

  RunResult backup = box.Run({"backup", "1"});
  ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
  EXPECT_NE(backup.out.find("lies inside the source " + box.Path("src") + " and was left out"), std::string::npos)
      << backup.out;
  // src/deep stays although its more.tmp is left out, while src/tagged is missing altogether: the
  // tag removes the folder as well as its content.
  EXPECT_EQ(StoredPaths(box, box.Path("src/backup")),
            (std::set<std::string>{box.Path("src"), box.Path("src/keep.txt"), box.Path("src/deep"),
                                   box.Path("src/deep/logs"), box.Path("src/deep/logs/kept.log")}));
  // A second run does not take the first run's pieces either.
  ASSERT_EQ(box.Run({"backup", "1"}).status, 0);
  // By now the destination holds the files of two runs, so a rule that worked just for a
  // destination that was empty at the start would be caught here.
  for (const std::string& path : StoredPaths(box, box.Path("src/backup"))) {
    EXPECT_EQ(path.find("/backup"), std::string::npos) << path;
  }
}

// A destination is made either when the job is created or, with --create-dest, by the backup. If
// it vanishes in between, a plain job has to fail rather than make it again.
TEST(DailyUseTest, AMissingDestinationIsAnErrorUnlessTheJobMayMakeIt) {
  CliSandbox box;
  box.WriteFile("src/a.txt", "a");
  ASSERT_EQ(box.Run({"job", "create", "1", "--source", box.Path("src"), "--dest", box.Path("d1")}).status, 0);
  EXPECT_TRUE(std::filesystem::is_directory(box.Path("d1")));  // named at creation: made then
  // Removing the folder stands for a disk that has gone away since the job was created.
  std::filesystem::remove_all(box.Path("d1"));
  RunResult refused = box.Run({"backup", "1"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("destination " + box.Path("d1") + " does not exist; is the disk mounted?"),
            std::string::npos)
      << refused.err;
  // The refusal must not leave the folder behind, or the next run would find a destination and
  // write to the wrong disk.
  EXPECT_FALSE(std::filesystem::exists(box.Path("d1")));
  RunResult as_json = box.Run({"backup", "1", "--json"});
  EXPECT_EQ(as_json.status, 1);
  EXPECT_EQ(ParseJson(as_json)["error"], "destination_missing");

  ASSERT_EQ(box.Run({"job", "create", "2", "--source", box.Path("src"), "--dest", box.Path("d2/deep"),
                     "--create-dest"}).status,
            0);
  // With --create-dest, creating the job makes nothing yet. The backup below then has to make both
  // missing levels, d2 and d2/deep.
  EXPECT_FALSE(std::filesystem::exists(box.Path("d2")));
  RunResult made = box.Run({"backup", "2"});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(std::filesystem::exists(box.Path("d2/deep/File and Folder Backup_1.KBF")));
}

// Covers the case that a plain existence check misses: the destination folder is there, but on the
// file system below the mount point.
TEST(DailyUseTest, ADestinationWhoseDiskIsNotMountedIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  CliSandbox box;
  box.WriteFile("src/a.txt", "a");
  std::filesystem::create_directories(box.Path("disk"));
  kestrun_test::ScopedTmpfs disk(box.Path("disk"), "size=64m");
  ASSERT_TRUE(disk.ok()) << disk.error();
  // This has to come after the mount, so that the folder lies on the tmpfs and the job is created
  // with its destination on the mounted disk.
  std::filesystem::create_directories(box.Path("disk/backups"));
  RunResult made = box.Run({"job", "create", "1", "--source", box.Path("src"), "--dest", box.Path("disk/backups")});
  EXPECT_EQ(made.status, 0) << made.err;
  // The same command succeeds while the disk is mounted, so the later refusal can be put down to
  // the missing mount.
  EXPECT_EQ(box.Run({"backup", "1"}).status, 0);
  ASSERT_TRUE(disk.Release());
  // The folder exists again below the mount point, on the parent file system.
  std::filesystem::create_directories(box.Path("disk/backups"));
  RunResult refused = box.Run({"backup", "1"});
  EXPECT_EQ(refused.status, 1);
  // The message names the mount point, box.Path("disk"), and not just the destination folder below
  // it.
  EXPECT_NE(refused.err.find("is not on the file system mounted at " + box.Path("disk")), std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("is the disk mounted?"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(box.Path("disk/backups")));
}

// Writes `text` into the file with a modification time `ahead` seconds
// from now, so that the next incremental run takes it.
void WriteVersion(const CliSandbox& box, const std::string& name, const std::string& text, int ahead) {
  // Writing sets the modification time to now, so the chosen time has to be applied afterwards.
  box.WriteFile(name, text);
  // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
  // modification time. A negative `ahead` gives a time in the past.
  struct timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) + ahead, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, box.Path(name).c_str(), times, 0), 0);
}

// The disk is mounted inside the source and the destination is a folder on that disk. Just this
// folder may be left out; the rest of the disk still belongs to the backup.
TEST(DailyUseTest, ADestinationOnADiskMountedInsideTheSourceIsLeftOut) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  CliSandbox box;
  box.WriteFile("src/a.txt", "a");
  std::filesystem::create_directories(box.Path("src/usb"));
  kestrun_test::ScopedTmpfs usb(box.Path("src/usb"), "size=64m");
  ASSERT_TRUE(usb.ok()) << usb.error();
  box.WriteFile("src/usb/other.txt", "on the disk, outside the destination");
  RunResult made = box.Run({"job", "create", "1", "--source", box.Path("src"), "--dest", box.Path("src/usb/backups")});
  ASSERT_EQ(made.status, 0) << made.err;
  RunResult first = box.Run({"backup", "1"});
  // The second run starts with the first run's files already in the destination, which it must not
  // pick up.
  RunResult second = box.Run({"backup", "1"});
  // The catalog lies on the mounted disk, so it has to be read before the release. The statuses
  // are checked after that, from the saved results.
  const std::set<std::string> stored = StoredPaths(box, box.Path("src/usb/backups"));
  usb.Release();
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  // other.txt shows that the disk itself was entered; src/usb/backups and its content must not
  // appear.
  EXPECT_EQ(stored, (std::set<std::string>{box.Path("src"), box.Path("src/a.txt"), box.Path("src/usb"),
                                           box.Path("src/usb/other.txt")}));
}

// Two jobs over the same source differ in --one-file-system alone, so the difference between their
// listings is the effect of that option.
TEST(DailyUseTest, OneFileSystemLeavesOutFileSystemsMountedBelowTheSource) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  CliSandbox box;
  box.WriteFile("src/a.txt", "a");
  box.WriteFile("src/beside/b.txt", "b");
  std::filesystem::create_directories(box.Path("src/usb"));
  kestrun_test::ScopedTmpfs usb(box.Path("src/usb"), "size=16m");
  // A root user may still be refused the mount, in a container for example; the test is then
  // skipped and not failed.
  if (!usb.ok()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(usb.error());
  box.WriteFile("src/usb/inside.txt", "on the other file system");
  box.WriteFile("src/usb/deep/c.txt", "c");

  RunResult crossing = box.Run({"job", "create", "1", "--source", box.Path("src"), "--dest", box.Path("d1"), "--json"});
  ASSERT_EQ(crossing.status, 0) << crossing.out << crossing.err;
  const json plain_job = ParseJson(crossing);
  // Without the option the job crosses into mounted file systems.
  EXPECT_EQ(plain_job["one_file_system"], false);
  RunResult staying = box.Run({"job", "create", "2", "--source", box.Path("src"), "--dest", box.Path("d2"),
                               "--one-file-system", "--json"});
  ASSERT_EQ(staying.status, 0) << staying.out << staying.err;
  const json job = ParseJson(staying);
  EXPECT_EQ(job["one_file_system"], true);
  // Looks at the job file itself, at the path the reply gives. The option is written there when it
  // is on, and the plain job's file does not mention it at all.
  const std::string written = box.ReadFile(job["file"].get<std::string>());
  EXPECT_NE(written.find("<filesystem one_file_system=\"1\">"), std::string::npos) << written;
  EXPECT_EQ(box.ReadFile(plain_job["file"].get<std::string>()).find("one_file_system"), std::string::npos);

  // src/usb is missing here as well: the mount point goes together with what is mounted on it.
  const std::set<std::string> own{box.Path("src"), box.Path("src/a.txt"), box.Path("src/beside"),
                                  box.Path("src/beside/b.txt")};
  std::set<std::string> all = own;
  all.insert({box.Path("src/usb"), box.Path("src/usb/inside.txt"), box.Path("src/usb/deep"),
              box.Path("src/usb/deep/c.txt")});
  RunResult first = box.Run({"backup", "1"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(StoredPaths(box, box.Path("d1")), all);
  // The mounted folder is left out on purpose: no skipped item, exit status 0.
  RunResult second = box.Run({"backup", "2"});
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(second.err.find("skipped"), std::string::npos) << second.err;
  EXPECT_EQ(StoredPaths(box, box.Path("d2")), own);
}

// Builds a chain of sets with known content and then reads it through ls, restore, find and diff.
// Set 1 holds both files, set 2 a new notes.txt, set 3 new versions of both. The checks below
// depend on these numbers, so another backup in between would shift them.
TEST(DailyUseTest, AnOldVersionOfOneFileIsRestoredFromTheTreeAsOfItsSet) {
  CliSandbox box;
  box.WriteFile("src/notes.txt", "version 1\n");
  box.WriteFile("src/other.txt", "other 1\n");
  ASSERT_EQ(box.Run({"job", "create", "1", "--source", box.Path("src"), "--dest", box.Path("dest")}).status, 0);
  ASSERT_EQ(box.Run({"backup", "1"}).status, 0);
  // The steps of 120 and 240 seconds keep the times of the versions apart, even though the whole
  // test may run within one second.
  WriteVersion(box, "src/notes.txt", "version 2\n", 120);
  ASSERT_EQ(box.Run({"backup", "1"}).status, 0);
  WriteVersion(box, "src/notes.txt", "version 3, the newest\n", 240);
  WriteVersion(box, "src/other.txt", "other 3\n", 240);
  ASSERT_EQ(box.Run({"backup", "1"}).status, 0);
  const std::string notes = box.Path("src/notes.txt");

  // The tree as of set 2: notes.txt of set 2, other.txt of set 1. A job id
  // names its catalog.
  auto tree = [&](std::vector<std::string> extra) {
    // Returns a map from path to the number of the set that holds the version shown, so one
    // comparison checks both which items are listed and where each comes from.
    std::vector<std::string> args = {"ls", "1", "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult run = box.Run(args);
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<std::string, int> sets;
    const json listing = ParseJson(run);
    for (const json& item : listing["items"]) sets[item["path"]] = item["set"];
    return sets;
  };
  // An item comes from the newest set up to the one asked for: notes.txt from 2, other.txt,
  // unchanged since, from 1. The folder src shows the set itself, as it does for set 1 below.
  EXPECT_EQ(tree({"--set", "2"}), (std::map<std::string, int>{{box.Path("src"), 2}, {notes, 2},
                                                              {box.Path("src/other.txt"), 1}}));
  EXPECT_EQ(tree({"--set", "1"}), (std::map<std::string, int>{{box.Path("src"), 1}, {notes, 1},
                                                              {box.Path("src/other.txt"), 1}}));
  // --only-set lists what that set stored itself, so other.txt is missing instead of being taken
  // from set 1.
  EXPECT_EQ(tree({"--only-set", "2"}), (std::map<std::string, int>{{box.Path("src"), 2}, {notes, 2}}));
  // at() throws for a missing path, which fails the test, where operator[] would quietly add a 0.
  EXPECT_EQ(tree({"--set", "3", "--folder", box.Path("src")}).at(notes), 3);
  // A time after the last set picks the newest one, so other.txt comes from set 3.
  EXPECT_EQ(tree({"--at", "2999-12-31 23:59"}).at(box.Path("src/other.txt")), 3);

  // Names the backup by its folder, while the restore of set 2 below names it by job id; both ways
  // have to work.
  RunResult restore = box.Run({"restore", box.Path("dest"), "--set", "1", "--match", notes, "--to", box.Path("out")});
  ASSERT_EQ(restore.status, 0) << restore.out << restore.err;
  // Restored files keep their full original path below the target: `notes` is absolute and is
  // simply appended to the out folder.
  EXPECT_EQ(box.ReadFile(box.Path("out") + notes), "version 1\n");
  EXPECT_FALSE(std::filesystem::exists(box.Path("out") + box.Path("src/other.txt")));
  RunResult second = box.Run({"restore", "1", "--set", "2", "--to", box.Path("out2")});
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(box.ReadFile(box.Path("out2") + notes), "version 2\n");
  // Without --match the whole tree of set 2 comes back, including other.txt, which has to be
  // fetched from set 1.
  EXPECT_EQ(box.ReadFile(box.Path("out2") + box.Path("src/other.txt")), "other 1\n");

  // A set number that does not exist and a time before the first set end in the same error code.
  for (std::vector<std::string> args : {std::vector<std::string>{"ls", "1", "--set", "9", "--json"},
                                        std::vector<std::string>{"ls", "1", "--at", "2000-01-01", "--json"}}) {
    RunResult no_set = box.Run(args);
    EXPECT_EQ(no_set.status, 1);
    EXPECT_EQ(ParseJson(no_set)["error"], "no_such_set");
  }
  // Every version of one file, across the jobs of the home.
  RunResult found = box.Run({"find", "notes.txt", "--json"});
  ASSERT_EQ(found.status, 0) << found.err;
  std::vector<int> found_sets;
  const json versions = ParseJson(found);
  for (const json& version : versions["versions"]) {
    EXPECT_EQ(version["path"], notes);
    found_sets.push_back(version["set"]);
  }
  // The vector also checks the order, oldest set first, and that no version is reported twice.
  EXPECT_EQ(found_sets, (std::vector<int>{1, 2, 3}));

  // From set 1 to set 3 both files changed; within one chain no removal is known.
  box.WriteFile("src/added.txt", "new\n");
  // Makes set 4. added.txt is new to the chain, so it needs no modification time in the future to
  // be taken.
  ASSERT_EQ(box.Run({"backup", "1"}).status, 0);
  RunResult diff = box.Run({"diff", "1", "1", "4", "--json"});
  ASSERT_EQ(diff.status, 0) << diff.err;
  std::map<std::string, std::string> changes;
  const json compared = ParseJson(diff);
  // A path missing from the reply reads as an empty string in the checks below, so they fail with
  // a clear difference and no exception.
  for (const json& change : compared["changes"]) changes[change["path"]] = change["change"];
  EXPECT_EQ(changes[notes], "changed");
  EXPECT_EQ(changes[box.Path("src/other.txt")], "changed");
  EXPECT_EQ(changes[box.Path("src/added.txt")], "added");
  EXPECT_EQ(compared["removals_known"], false);
  // A set compared with itself gives an empty list and not an error.
  EXPECT_EQ(ParseJson(box.Run({"diff", "1", "2", "2", "--json"}))["changes"].size(), 0u);

  RunResult no_job = box.Run({"sets", "7", "--json"});
  EXPECT_EQ(no_job.status, 1);
  EXPECT_EQ(ParseJson(no_job)["error"], "unknown_job");
}

// Scripts that pass --json must be able to parse the answer of a failed command too. The table
// mixes failures while doing the work (status 1) with mistakes in the command line (status 2).
TEST(DailyUseTest, UnderJsonEveryFailureIsOneErrorObject) {
  CliSandbox box;
  box.WriteFile("src/a.txt", "a");
  box.WriteFile("not-a-catalog.CAL", "text");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* error;
  } cases[] = {
      {{"backup", "9", "--json"}, 1, "unknown_job"},
      {{"job", "show", "9", "--json"}, 1, "unknown_job"},
      {{"sets", box.Path("not-a-catalog.CAL"), "--json"}, 1, "bad_catalog"},
      {{"ls", box.Path("src"), "--json"}, 1, "bad_catalog"},
      {{"backup", "--fast", "--json"}, 2, "usage"},
      {{"job", "create", "1", "--json", "--dest"}, 2, "usage"},
      {{"frobnicate", "--json"}, 2, "unknown_command"},
      {{"help", "frobnicate", "--json"}, 2, "unknown_command"},
  };
  for (const Case& c : cases) {
    // Names the failing case by its first two words, so a row needs at least two arguments.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    RunResult run = box.Run(c.args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    const json error = ParseJson(run);  // the whole of standard output is one value
    EXPECT_EQ(error["error"], c.error);
    // The object repeats the exit status, and the two must agree.
    EXPECT_EQ(error["status"], c.status);
    EXPECT_FALSE(error["message"].get<std::string>().empty());
  }
  // Without --json the same failure is one line on standard error only.
  RunResult plain = box.Run({"help", "frobnicate"});
  EXPECT_EQ(plain.status, 2);
  // Keeps standard output empty, so that a pipe reading it does not take the message for data.
  EXPECT_TRUE(plain.out.empty());
  EXPECT_NE(plain.err.find("no command \"frobnicate\""), std::string::npos);
  // A missing value is named.
  RunResult missing = box.Run({"job", "create", "1", "--source", box.Path("src"), "--dest"});
  EXPECT_NE(missing.err.find("--dest needs a value: --dest PATH"), std::string::npos) << missing.err;
  // --quiet: nothing on success.
  ASSERT_EQ(box.Run({"job", "create", "1", "--source", box.Path("src"), "--dest", box.Path("d")}).status, 0);
  RunResult quiet = box.Run({"backup", "1", "--quiet"});
  EXPECT_EQ(quiet.status, 0);
  // Joining the streams checks in one go that both are empty, and shows whatever was printed.
  EXPECT_EQ(quiet.out + quiet.err, "");
  // Named values beside the numbers, times with their offset.
  const json sets = ParseJson(box.Run({"sets", "1", "--json"}));
  // The state appears as a word and, in state_code, as a number; both are checked on the same
  // piece, so they cannot drift apart unnoticed.
  EXPECT_EQ(sets["sets"][0]["pieces"][0]["state"], "full");
  EXPECT_EQ(sets["sets"][0]["pieces"][0]["state_code"], 0);
  EXPECT_EQ(sets["sets"][0]["pieces"][0]["type"], "folder");
  const std::string time = sets["sets"][0]["time"];
  // 19 characters of date and time plus a six-character offset such as +02:00 make 25, and the
  // sign is at index 19. The ASSERT guards that index; a time ending in "Z" would fail here.
  ASSERT_EQ(time.size(), 25u) << time;
  EXPECT_TRUE(time[19] == '+' || time[19] == '-') << time;
}

// Changing the password or destination of a job that already has a backup starts a new chain, so
// it takes --start-over. The calls go from harmless to refused to agreed, and each relies on the
// state left by the one before.
TEST(DailyUseTest, ReplacingAJobWithAnotherDestinationOrPasswordNeedsConsent) {
  CliSandbox box;
  box.WriteFile("src/a.txt", "a");
  box.WriteFile("pw1", "first\n");
  box.WriteFile("pw2", "second\n");
  auto create = [&](const std::string& dest, const std::string& pw, std::vector<std::string> extra) {
    // --force is part of each call, since job 1 exists from the second call on. The refusals below
    // therefore show that --force alone is not consent to a new chain.
    std::vector<std::string> args = {"job", "create", "1", "--source", box.Path("src"), "--dest", box.Path(dest),
                                     "--encrypt", "--password-file", box.Path(pw), "--force"};
    args.insert(args.end(), extra.begin(), extra.end());
    return box.Run(args);
  };
  ASSERT_EQ(create("d1", "pw1", {}).status, 0);
  ASSERT_EQ(create("d1", "pw1", {}).status, 0);  // nothing backed up yet: nothing to lose
  // From here on there is a chain to lose; the same call as before must still pass, and a changed
  // one must not.
  ASSERT_EQ(box.Run({"backup", "1"}).status, 0);
  EXPECT_EQ(create("d1", "pw1", {}).status, 0);  // the same password and destination
  // Changes the password alone; the message has to give the reason and name the option that allows
  // it.
  RunResult password = create("d1", "pw2", {});
  EXPECT_EQ(password.status, 1);
  EXPECT_NE(password.err.find("the password changed: the next backup of job 1 starts a new chain"), std::string::npos)
      << password.err;
  EXPECT_NE(password.err.find("--start-over"), std::string::npos);
  // Changes the destination alone, and checks the refusal in its JSON form.
  RunResult destination = create("d2", "pw1", {"--json"});
  EXPECT_EQ(destination.status, 1);
  EXPECT_EQ(ParseJson(destination)["error"], "start_over_needed");
  RunResult agreed = create("d2", "pw2", {"--start-over"});
  EXPECT_EQ(agreed.status, 0) << agreed.err;
  // The note names both changes, which also shows that the two refused calls left the job at its
  // first password and destination.
  EXPECT_NE(agreed.out.find("note: the password and the destination changed"), std::string::npos) << agreed.out;
}

// The original folder still exists but holds a damaged piece, so a restore that went back to it
// could not produce the right content.
TEST(DailyUseTest, ACopyOfABackupIsReadFromWhereTheUserPoints) {
  CliSandbox box;
  box.WriteFile("src/a.txt", "the real content\n");
  ASSERT_EQ(box.Run({"job", "create", "1", "--source", box.Path("src"), "--dest", box.Path("dest")}).status, 0);
  ASSERT_EQ(box.Run({"backup", "1"}).status, 0);
  // Without the recursive option this copies the files directly in the folder and no subfolders,
  // which is enough for this backup.
  std::filesystem::copy(box.Path("dest"), box.Path("copy"));
  // The original piece is damaged: reading it would restore garbage or fail.
  const std::string piece = "/File and Folder Backup_1.KBF";
  // The replacement has the same length as the real piece, so a check of the file size alone would
  // not notice the damage.
  const std::string size(std::filesystem::file_size(box.Path("dest") + piece), 'x');
  box.WriteFile("dest" + piece, size);

  // Points at the copy as a whole: catalog and pieces both have to come from there.
  RunResult from_copy = box.Run({"restore", box.Path("copy"), "--to", box.Path("out1")});
  ASSERT_EQ(from_copy.status, 0) << from_copy.out << from_copy.err;
  EXPECT_EQ(box.ReadFile(box.Path("out1") + box.Path("src/a.txt")), "the real content\n");
  // Takes the catalog from the original folder, which is undamaged, and the pieces from the copy
  // through --pieces.
  RunResult pointed = box.Run({"restore", box.Path("dest"), "--pieces", box.Path("copy"), "--to", box.Path("out2")});
  ASSERT_EQ(pointed.status, 0) << pointed.out << pointed.err;
  EXPECT_EQ(box.ReadFile(box.Path("out2") + box.Path("src/a.txt")), "the real content\n");
}

// Runs the same restore under each conflict choice against one older and one newer existing file.
// The third file, fresh.txt, has no counterpart in the target and must arrive whatever the choice.
TEST(DailyUseTest, ConflictChoicesKeepRenameOrReplaceExistingFiles) {
  CliSandbox box;
  box.WriteFile("src/old.txt", "stored old\n");
  box.WriteFile("src/new.txt", "stored new\n");
  box.WriteFile("src/fresh.txt", "only in the backup\n");
  ASSERT_EQ(box.Run({"job", "create", "1", "--source", box.Path("src"), "--dest", box.Path("dest")}).status, 0);
  ASSERT_EQ(box.Run({"backup", "1"}).status, 0);
  // Existing files in the restore's place: one older than the stored
  // version, one newer.
  const std::string out = box.Path("out") + box.Path("src");
  auto prepare = [&] {
    // Clears what the previous choice left, such as old(1).txt, so the cases do not depend on
    // their order.
    std::filesystem::remove_all(box.Path("out"));
    // The stored versions were written moments ago, so an hour back and an hour ahead put the
    // existing files clearly on either side of them.
    WriteVersion(box, "out" + box.Path("src") + "/old.txt", "existing, older\n", -3600);
    WriteVersion(box, "out" + box.Path("src") + "/new.txt", "existing, newer\n", 3600);
  };
  // One row gives the content expected afterwards under the original names. if-newer is the row
  // that treats the two files differently: the stored version replaces old.txt but not new.txt.
  struct Case {
    const char* choice;
    const char* old_txt;
    const char* new_txt;
    bool renamed;  // old.txt(1) and new.txt(1) hold the stored versions
  } cases[] = {
      {"skip", "existing, older\n", "existing, newer\n", false},
      {"if-newer", "stored old\n", "existing, newer\n", false},
      {"overwrite", "stored old\n", "stored new\n", false},
      {"rename", "existing, older\n", "existing, newer\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    prepare();
    // The dry run uses the same prepared tree as the real run, with no new preparation in between.
    // Had it replaced a file, the content checks for skip would fail.
    RunResult plan = box.Run({"restore", "1", "--to", box.Path("out"), "--conflict", c.choice, "--dry-run", "--json"});
    ASSERT_EQ(plan.status, 0) << plan.err;
    const json planned = ParseJson(plan);
    std::map<std::string, std::string> restored_as;
    for (const json& item : planned["items"]) restored_as[item["path"]] = item["restored_as"];
    // The number goes before the extension: old.txt becomes old(1).txt. For the other choices,
    // skip included, the plan shows the plain name.
    EXPECT_EQ(restored_as[box.Path("src/old.txt")], out + (c.renamed ? "/old(1).txt" : "/old.txt"));
    EXPECT_EQ(restored_as[box.Path("src/fresh.txt")], out + "/fresh.txt");

    RunResult run = box.Run({"restore", "1", "--to", box.Path("out"), "--conflict", c.choice});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(box.ReadFile(out + "/old.txt"), c.old_txt);
    EXPECT_EQ(box.ReadFile(out + "/new.txt"), c.new_txt);
    EXPECT_EQ(box.ReadFile(out + "/fresh.txt"), "only in the backup\n");
    // Works in both directions: the numbered copy must exist after rename and must not after the
    // other choices.
    EXPECT_EQ(std::filesystem::exists(out + "/old(1).txt"), c.renamed);
    if (c.renamed) {
      EXPECT_EQ(box.ReadFile(out + "/new(1).txt"), "stored new\n");
      // The user is told about the new name on standard output, since the restored file is not
      // where its path suggests.
      EXPECT_NE(run.out.find("renamed:     " + out + "/old.txt -> " + out + "/old(1).txt"), std::string::npos)
          << run.out;
    }
  }
}

}  // namespace
