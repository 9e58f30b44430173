// End-to-end tests of the kestrun binary: real jobs in real temporary
// folders, through libKestrun.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "gtest/gtest.h"
#include "tests/cli/cli_runner.h"

namespace {

using nlohmann::json;

// A small tree with a nested folder, an empty file, a binary file and a name
// with a blank.
void MakeSampleTree(const CliSandbox& box, const std::string& name) {
  // Other tests count on this tree: four files of 6, 5000, 0 and 70000 bytes and three folders
  // (the root, notes and deeper), which makes seven items. A change here means changing those
  // numbers too.
  box.WriteFile(name + "/a.txt", "alpha\n");
  box.WriteFile(name + "/notes/b note.txt", std::string(5000, 'b'));
  box.WriteFile(name + "/notes/deeper/empty.dat", "");
  std::string binary;
  // 251 is prime and does not divide 7919, so the bytes run through all values from 0 to 250
  // before repeating: 0, 138, 25 and so on. The largest product, 69999 * 7919, still fits an int.
  for (int i = 0; i < 70000; ++i) binary.push_back(static_cast<char>((i * 7919) % 251));
  box.WriteFile(name + "/data.bin", binary);
}

// Only standard output is parsed. The last argument of parse turns exceptions off, so bad output
// gives a discarded value and a failed expectation that shows the text.
json ParseJson(const RunResult& run) {
  json value = json::parse(run.out, nullptr, false);
  EXPECT_FALSE(value.is_discarded()) << "not JSON: " << run.out;
  return value;
}

// The one clear error line every failure ends with.
void ExpectOneErrorLine(const RunResult& run, int status, const std::string& part) {
  // Only the last line of standard error has to be the error; progress lines or questions may come
  // before it. The ASSERT below leaves just this helper, and the calling test goes on.
  EXPECT_EQ(run.status, status) << run.out << run.err;
  std::vector<std::string> lines = Lines(run.err);
  ASSERT_FALSE(lines.empty()) << "no error line";
  // Searching backwards from position 0 can match only at the very start, so this is a test for
  // the prefix "kestrun".
  EXPECT_EQ(lines.back().rfind("kestrun", 0), 0u) << run.err;
  EXPECT_NE(lines.back().find(part), std::string::npos) << run.err;
}

// The test framework builds a new fixture object for every test, so each has its own sandbox and
// the same job number can be used in several tests without a clash.
class CliTest : public ::testing::Test {
 protected:
  // A job over the sample tree, compressed and encrypted with `password`.
  void CreateJob(int id, const std::string& password = "correct horse") {
    // The sources and the password file must be there before the command runs. An ASSERT that
    // fails in here ends only this helper, so the callers notice a missing job by the failure of
    // their next command.
    MakeSampleTree(box_, "src");
    box_.WriteFile("pw", password + "\n");
    RunResult run = box_.Run({"job", "create", std::to_string(id), "--source", box_.Path("src"), "--dest",
                              box_.Path("dest"), "--compress", "--encrypt", "--password-file", box_.Path("pw")});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
  }

  CliSandbox box_;
};

TEST_F(CliTest, JobCreateAndShowRoundTrip) {
  MakeSampleTree(box_, "src");
  box_.WriteFile("single.txt", "one file");
  box_.WriteFile("pw", "s3cret-Pa55\r\nsecond line is ignored\n");
  // The name holds angle brackets and the hint an ampersand, characters that have to be escaped in
  // the XML job file and come back unchanged. Source paths are given absolute, while the
  // destination and password file are relative.
  RunResult made = box_.Run({"job", "create", "7", "--source", box_.Path("src"), box_.Path("single.txt"), "--dest",
                             "dest", "--compress", "--encrypt", "--key-size", "192", "--hint", "the usual & more",
                             "--password-file", "pw", "--name", "Daily <docs>", "--json"});
  ASSERT_EQ(made.status, 0) << made.err;
  json created = ParseJson(made);
  RunResult shown = box_.Run({"job", "show", "7", "--json"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  json job = ParseJson(shown);
  EXPECT_EQ(job["id"], 7);
  EXPECT_EQ(job["name"], "Daily <docs>");
  ASSERT_EQ(job["sources"].size(), 2u);
  EXPECT_EQ(job["sources"][0]["path"], box_.Path("src"));
  EXPECT_EQ(job["sources"][1]["path"], box_.Path("single.txt"));
  EXPECT_EQ(job["destination"], box_.Path("dest"));  // relative paths are made absolute
  EXPECT_EQ(job["compression"], true);
  EXPECT_EQ(job["encrypted"], true);
  EXPECT_EQ(job["key_size"], 192);
  EXPECT_EQ(job["hint"], "the usual & more");
  EXPECT_EQ(job["backup_count"], 0);
  EXPECT_EQ(job["password_usable"], true);
  // What create prints with --json describes the sources in the same form as a later show, so a
  // script can use either.
  EXPECT_EQ(created["sources"], job["sources"]);

  // The library's form of the paths, and a password that is sealed.
  RunResult raw = box_.Run({"job", "show", "7", "--json", "--raw"});
  json raw_job = ParseJson(raw);
  // The raw form puts the root's drive letter in front and turns every slash round: /tmp/box/src
  // becomes C:\tmp\box\src.
  std::string drive_form = "C:" + box_.Path("src");
  std::replace(drive_form.begin(), drive_form.end(), '/', '\\');
  EXPECT_EQ(raw_job["sources"][0]["path"], drive_form);
  std::string file = box_.ReadFile(box_.home() + "/Jobs/7.xml");
  EXPECT_EQ(file.find("s3cret"), std::string::npos);
  // The attribute must be present, otherwise the search above would also pass for a job file that
  // had lost its password altogether.
  EXPECT_NE(file.find("password=\""), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat((box_.home() + "/Jobs/7.xml").c_str(), &st), 0);
  // The mask 077 keeps the group and other permission bits: mode 0600 gives 0 and passes, mode
  // 0644 gives 044 and fails.
  EXPECT_EQ(st.st_mode & 077, 0u) << "the job file is readable by others";

  RunResult list = box_.Run({"job", "list", "--json"});
  json jobs = ParseJson(list);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]["id"], 7);

  RunResult text = box_.Run({"job", "show", "7"});
  EXPECT_NE(text.out.find("AES, 192-bit key"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("s3cret"), std::string::npos);
}

TEST_F(CliTest, JobCreateRefusesAPasswordNoPieceCouldCarry) {
  MakeSampleTree(box_, "src");
  struct Case {
    std::string password;
    int status;
  };
  // 511 UTF-16 units fit; "\xF0\x9F\x94\x91" is one character but two units,
  // so 511 characters with it are one unit too many.
  const Case cases[] = {
      {std::string(511, 'k'), 0},
      {std::string(512, 'k'), 1},
      {std::string(510, 'k') + "\xF0\x9F\x94\x91", 1},
  };
  // The number is raised before each use, so the rows make jobs 31, 32 and 33, each with a
  // destination of its own because two jobs may not share one.
  int id = 30;
  for (const Case& c : cases) {
    // The trace shows bytes, not the units the limit counts: the last row has 510 + 4 = 514 bytes,
    // but 510 + 2 = 512 UTF-16 units, one more than fits.
    SCOPED_TRACE(c.password.size());
    box_.WriteFile("pw", c.password + "\n");
    // The elements of a braced list are evaluated from left to right, so ++id has taken effect
    // when the destination further on is built from id. The first row is therefore job 31 into
    // dest31.
    RunResult run = box_.Run({"job", "create", std::to_string(++id), "--source", box_.Path("src"), "--dest",
                              box_.Path("dest" + std::to_string(id)), "--encrypt", "--password-file", "pw"});
    if (c.status == 0) {
      EXPECT_EQ(run.status, 0) << run.err;
    } else {
      ExpectOneErrorLine(run, c.status, "longer than 511");
      // Any status other than 0 from show will do here; it means that the refused job cannot be
      // read back.
      EXPECT_EQ(box_.Run({"job", "show", std::to_string(id)}).status == 0, false) << "no job file was written";
    }
  }
}

TEST_F(CliTest, PasswordIsAskedTwiceWithoutEcho) {
  MakeSampleTree(box_, "src");
  // The two lines typed differ, so the command must fail at the comparison and, as checked below,
  // before it writes a job file.
  RunResult mismatch = box_.RunOnTerminal(
      {"job", "create", "1", "--source", "src", "--dest", "dest", "--encrypt"}, "first-pw\nsecond-pw\n");
  EXPECT_EQ(mismatch.status, 1) << mismatch.out;
  EXPECT_NE(mismatch.out.find("the two passwords differ"), std::string::npos) << mismatch.out;
  EXPECT_FALSE(std::filesystem::exists(box_.home() + "/Jobs/1.xml"));

  RunResult made = box_.RunOnTerminal({"job", "create", "1", "--source", "src", "--dest", "dest", "--encrypt"},
                                      "typed-pw\ntyped-pw\n");
  EXPECT_EQ(made.status, 0) << made.out;
  EXPECT_NE(made.out.find("Password again: "), std::string::npos) << made.out;
  // The terminal's output would include typed characters if echo were on, so the absence of the
  // password shows that it was off for both questions.
  EXPECT_EQ(made.out.find("typed-pw"), std::string::npos) << "the password was echoed: " << made.out;

  // The same two lines on a plain standard input are not taken as a password. The error names the
  // option to use when there is no terminal.
  RunResult no_terminal = box_.Run({"job", "create", "2", "--source", "src", "--dest", "dest2", "--encrypt"}, "pw\npw\n");
  ExpectOneErrorLine(no_terminal, 1, "--password-file");
}

TEST_F(CliTest, BackupSetsLsAndRestoreOfAnEncryptedCompressedJob) {
  CreateJob(3);
  RunResult backup = box_.Run({"backup", "3", "--json"});
  ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
  json summary = ParseJson(backup);
  EXPECT_EQ(summary["result"], 0);
  EXPECT_EQ(summary["set"]["number"], 1);
  EXPECT_EQ(summary["set"]["kind"], "full");
  EXPECT_EQ(summary["set"]["encrypted"], true);
  EXPECT_EQ(summary["set"]["files"], 4);
  // The stored size counts the source bytes of the four files, not the smaller compressed data in
  // the piece: 75006 in all.
  EXPECT_EQ(summary["set"]["bytes"], 6 + 5000 + 0 + 70000);
  EXPECT_TRUE(summary["details"]["skipped"].empty());
  // A new job starts with a count of 0, and a successful run raises it by one.
  EXPECT_EQ(ParseJson(box_.Run({"job", "show", "3", "--json"}))["backup_count"], 1);

  RunResult sets = box_.Run({"sets", box_.Path("dest"), "--json"});
  ASSERT_EQ(sets.status, 0) << sets.err;
  json set_list = ParseJson(sets)["sets"];
  ASSERT_EQ(set_list.size(), 1u);
  ASSERT_EQ(set_list[0]["pieces"].size(), 1u);
  // The path is kept because it serves again below as the value of --set, which takes either a set
  // number or the path of a piece.
  std::string piece = set_list[0]["pieces"][0]["path"];
  EXPECT_EQ(piece, box_.Path("dest/File and Folder Backup_1.KBF"));
  EXPECT_TRUE(std::filesystem::exists(piece));

  // ls: every item, one folder's children, and files by extension.
  json all = ParseJson(box_.Run({"ls", box_.Path("dest/File and Folder Backup.CAL"), "--json"}))["items"];
  std::set<std::string> paths;
  for (const json& item : all) paths.insert(item["path"]);
  EXPECT_EQ(paths, (std::set<std::string>{box_.Path("src"), box_.Path("src/a.txt"), box_.Path("src/data.bin"),
                                          box_.Path("src/notes"), box_.Path("src/notes/b note.txt"),
                                          box_.Path("src/notes/deeper"), box_.Path("src/notes/deeper/empty.dat")}));
  // ls with --folder lists direct children only: deeper appears, but empty.dat inside it does not.
  json folder = ParseJson(box_.Run({"ls", box_.Path("dest"), "--folder", box_.Path("src/notes"), "--json"}))["items"];
  std::set<std::string> children;
  for (const json& item : folder) children.insert(item["path"]);
  EXPECT_EQ(children, (std::set<std::string>{box_.Path("src/notes/b note.txt"), box_.Path("src/notes/deeper")}));
  // Extensions are separated by semicolons and compared without regard to case, so .TXT finds
  // a.txt as well as b note.txt.
  json by_ext = ParseJson(box_.Run({"ls", box_.Path("dest"), "--ext", ".TXT;.dat", "--json"}))["items"];
  size_t files = 0;
  // The comparison gives 1 for a file and 0 otherwise, so any folders in the answer do not disturb
  // the count.
  for (const json& item : by_ext) files += item["type"] == "file";
  EXPECT_EQ(files, 3u);  // a.txt, b note.txt, empty.dat; data.bin is left out
  json by_set = ParseJson(box_.Run({"ls", box_.Path("dest"), "--set", "1", "--json"}))["items"];
  // There is only one set so far, so choosing it by number must give as many items as choosing
  // nothing, and the same goes for its piece below.
  EXPECT_EQ(by_set.size(), all.size());
  json by_piece = ParseJson(box_.Run({"ls", box_.Path("dest"), "--set", piece, "--json"}))["items"];
  EXPECT_EQ(by_piece.size(), all.size());
  ExpectOneErrorLine(box_.Run({"ls", box_.Path("dest"), "--set", "2"}), 1, "has no set 2");

  // restore into a new folder and compare the trees.
  RunResult restore = box_.Run({"restore", box_.Path("dest"), "--to", box_.Path("out"), "--json"});
  ASSERT_EQ(restore.status, 0) << restore.out << restore.err;
  json restored = ParseJson(restore);
  // Seven items are selected, the four files and the three folders, src itself among them.
  EXPECT_EQ(restored["selected"], 7);
  std::string compare = "diff -r '" + box_.Path("src") + "' '" + box_.Path("out") + box_.Path("src") + "'";
  EXPECT_EQ(system(compare.c_str()), 0);

  // An item that cannot be restored (a folder stands where the file goes):
  // the restore finishes, counts it and exits with "finished with problems".
  std::filesystem::create_directories(box_.Path("out2") + box_.Path("src/a.txt"));
  RunResult problems = box_.Run({"restore", box_.Path("dest"), "--to", box_.Path("out2"), "--json"});
  // The two results differ on purpose: "result" stays 0 because the restore ran to its end, while
  // the exit status 3 tells a script that something was left out. Of seven items one is skipped
  // and six are restored.
  EXPECT_EQ(problems.status, 3) << problems.out << problems.err;
  json with_problems = ParseJson(problems);
  EXPECT_EQ(with_problems["result"], 0);
  EXPECT_EQ(with_problems["restored"], 6);
  ASSERT_EQ(with_problems["details"]["skipped"].size(), 1u);
}

TEST_F(CliTest, RestoreChoosesTheNewestVersionOfEachItem) {
  CreateJob(8);
  RunResult first = box_.Run({"backup", "8", "--verbose"});
  ASSERT_EQ(first.status, 0) << first.err;
  // With --verbose every stored item has a line of its own, in its Linux form.
  for (const char* item : {"src/a.txt", "src/data.bin"}) {
    // The lines are looked for on standard error, each ending in the percent sign, two blanks and
    // the path. The newline in the search text makes sure that the path is not just the start of a
    // longer one.
    EXPECT_NE(first.err.find("%  " + box_.Path(item) + "\n"), std::string::npos) << item << first.err;
  }
  // A later modification time makes a.txt a new version for the incremental run.
  box_.WriteFile("src/a.txt", "alpha, changed\n");
  // UTIME_OMIT leaves the access time alone, and the modification time goes two minutes into the
  // future, so it is later than the one of the first run even on a file system with coarse times.
  // This must follow the write, which sets the time itself.
  struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 120, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, box_.Path("src/a.txt").c_str(), later, 0), 0);
  RunResult second = box_.Run({"backup", "8", "--json"});
  ASSERT_EQ(second.status, 0) << second.err;
  json summary = ParseJson(second);
  EXPECT_EQ(summary["set"]["kind"], "incremental");
  // Of the four files only a.txt has changed, so the incremental set holds one.
  EXPECT_EQ(summary["set"]["files"], 1);

  // Runs a dry restore with the given extra options and returns, for each path, the number of the
  // set it would come from. It also checks that every target is the --to folder followed by the
  // full original path.
  auto selection = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"restore", box_.Path("dest"), "--to", box_.Path("out"), "--dry-run", "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult run = box_.Run(args);
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<std::string, int> sets;
    // The array is copied into a variable before the loop. Looping directly over an element of the
    // temporary value that ParseJson returns would read memory that is already released.
    json items = ParseJson(run)["items"];
    for (const json& item : items) {
      sets[item["path"]] = item["set"];
      EXPECT_EQ(item["target"], box_.Path("out") + std::string(item["path"]));
    }
    return sets;
  };
  std::map<std::string, int> newest = selection({});
  EXPECT_EQ(newest.size(), 7u);
  // Without a choice of set, a restore mixes sets: the changed file comes from set 2, and the
  // files that were not stored again come from set 1.
  EXPECT_EQ(newest[box_.Path("src/a.txt")], 2);
  EXPECT_EQ(newest[box_.Path("src/data.bin")], 1);
  std::map<std::string, int> set_one = selection({"--set", "1"});
  EXPECT_EQ(set_one.size(), 7u);
  // Naming set 1 goes back to the earlier version of a.txt, although a newer one exists in set 2.
  EXPECT_EQ(set_one[box_.Path("src/a.txt")], 1);
  // In a restore, --folder takes the folder itself and everything below it at any depth, unlike
  // ls, which stops at the direct children.
  std::map<std::string, int> notes = selection({"--folder", box_.Path("src/notes")});
  EXPECT_EQ(notes.size(), 4u);  // the folder, b note.txt, deeper and empty.dat
  // The pattern finds a.txt and b note.txt; the folder notes is not counted, although one of the
  // matches lies in it.
  std::map<std::string, int> matched = selection({"--match", "*.txt"});
  EXPECT_EQ(matched.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(box_.Path("out")));  // a dry run writes nothing
}

TEST_F(CliTest, SelectionsTakeFoldersLiterallyAndPatternsAsTheShellDoes) {
  // Folders whose names are prefixes of each other or hold LIKE wildcards,
  // names with pattern characters.
  for (const char* name : {"t/a/x[1].txt", "t/a/100%.txt", "t/ab/x1.txt", "t/a_b/y.txt", "t/aXb/z.txt", "t/A/Up.TXT"}) {
    // Each file holds its own name. The tree has both t/a and t/A, so it needs a file system that
    // tells upper and lower case apart.
    box_.WriteFile(name, name);
  }
  ASSERT_EQ(box_.Run({"job", "create", "4", "--source", box_.Path("t"), "--dest", box_.Path("dest")}).status, 0);
  ASSERT_EQ(box_.Run({"backup", "4"}).status, 0);
  // Runs a command with --json and returns the paths of the named array, cut to the part below t:
  // /box/t/a/x becomes /a/x. The array is called "items" for ls and restore and "versions" for
  // find.
  auto paths = [&](std::vector<std::string> args, const char* list) {
    args.push_back("--json");
    RunResult run = box_.Run(args);
    EXPECT_EQ(run.status, 0) << run.err;
    std::set<std::string> found;
    const json items = ParseJson(run)[std::string(list)];
    for (const json& item : items) found.insert(std::string(item["path"]).substr(box_.Path("t").size()));
    return found;
  };
  using Paths = std::set<std::string>;
  const std::string dest = box_.Path("dest");
  // In a LIKE pattern the underscore stands for any one character, so a folder name passed on
  // unescaped would bring in /aXb/z.txt too.
  EXPECT_EQ(paths({"ls", dest, "--folder", box_.Path("t/a_b")}, "items"), (Paths{"/a_b/y.txt"}));
  EXPECT_EQ(paths({"ls", dest, "--folder", box_.Path("t/a")}, "items"),
            (Paths{"/a/x[1].txt", "/a/100%.txt", "/A/Up.TXT"}));  // ASCII case folded, as ever
  auto restored = [&](std::vector<std::string> selection) {
    std::vector<std::string> args = {"restore", dest, "--to", box_.Path("out"), "--dry-run"};
    args.insert(args.end(), selection.begin(), selection.end());
    return paths(args, "items");
  };
  // Restore compares the folder's case exactly, so /A/Up.TXT is missing here though ls above lists
  // it. The folder's own entry is included, and /ab and /a_b stay out although they begin with the
  // same letters.
  EXPECT_EQ(restored({"--folder", box_.Path("t/a")}), (Paths{"/a", "/a/x[1].txt", "/a/100%.txt"}));
  // The brackets form a character set holding only 1, so the pattern means x1.txt and not the file
  // whose name contains brackets.
  EXPECT_EQ(restored({"--match", "x[1].txt"}), (Paths{"/ab/x1.txt"}));
  // A set holding just the opening bracket makes it literal, and the closing bracket that follows
  // the 1 then stands for itself.
  EXPECT_EQ(restored({"--match", "x[[]1].txt"}), (Paths{"/a/x[1].txt"}));
  // The percent sign is an ordinary character in a shell pattern. If it reached a LIKE comparison
  // as it is, it would match everything.
  EXPECT_EQ(restored({"--match", "*%*"}), (Paths{"/a/100%.txt"}));
  // Patterns match folder names too, but a matched folder does not bring its contents along: y.txt
  // is not selected. The underscore is literal, so aXb does not match.
  EXPECT_EQ(restored({"--match", "?_b"}), (Paths{"/a_b"}));
  EXPECT_EQ(restored({"--match", "*.txt"}).size(), 5u);  // not Up.TXT
  // A pattern with a slash is compared with the whole path, not just the last name. The folders
  // /a, /ab and the like do not match themselves, because the pattern asks for one more slash
  // after them.
  EXPECT_EQ(restored({"--match", box_.Path("t/a*/*")}),
            (Paths{"/a/x[1].txt", "/a/100%.txt", "/ab/x1.txt", "/a_b/y.txt", "/aXb/z.txt"}));
  // The pattern comes first and the catalog second. The set [Uu] accepts either case, which a
  // plain pattern would not.
  EXPECT_EQ(paths({"find", "*[Uu]p*", dest}, "versions"), (Paths{"/A/Up.TXT"}));
}

TEST_F(CliTest, ConflictModesDecideWhatHappensToExistingFiles) {
  CreateJob(9);
  ASSERT_EQ(box_.Run({"backup", "9"}).status, 0);
  // This is where a restore into out puts the tree: the target folder followed by the full path of
  // the source.
  std::string copy = box_.Path("out") + box_.Path("src");
  ASSERT_EQ(box_.Run({"restore", box_.Path("dest"), "--to", box_.Path("out")}).status, 0);
  std::ofstream(copy + "/a.txt") << "edited after the restore";
  struct Case {
    std::vector<std::string> mode;
    std::string a_txt;          // what a.txt holds afterwards
    bool renamed_copy;          // whether "a(1).txt" holds the backup's version
  } cases[] = {
      {{}, "edited after the restore", true},  // rename is the default
      {{"--conflict", "overwrite"}, "alpha\n", false},
  };
  for (const Case& c : cases) {
    // The copy left by the row before has to go, or the overwrite row would find an a(1).txt it
    // did not make. Removing a file that does not exist is no error, so the line also serves the
    // rows that find none.
    std::filesystem::remove(copy + "/a(1).txt");
    // The temporary stream closes at the end of the statement, so the edited text is in the file
    // before the restore starts. Each row needs this, because the overwrite mode replaces it.
    std::ofstream(copy + "/a.txt") << "edited after the restore";
    std::vector<std::string> args = {"restore", box_.Path("dest"), "--to", box_.Path("out"), "--match", "a.txt"};
    args.insert(args.end(), c.mode.begin(), c.mode.end());
    RunResult run = box_.Run(args);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(box_.ReadFile(copy + "/a.txt"), c.a_txt);
    EXPECT_EQ(std::filesystem::exists(copy + "/a(1).txt"), c.renamed_copy);
    if (c.renamed_copy) {
      EXPECT_EQ(box_.ReadFile(copy + "/a(1).txt"), "alpha\n");
    }
  }
  // Folders that exist are used as they are in every mode; the names are the library's modes.
  for (const char* mode : {"keep-folders", "keep-unchanged-folders"}) {
    RunResult run = box_.Run({"restore", box_.Path("dest"), "--to", box_.Path("out"), "--conflict", mode, "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ParseJson(run)["conflict"], mode);
  }
}

TEST_F(CliTest, RestoreToTheOriginalPlace) {
  CreateJob(10);
  ASSERT_EQ(box_.Run({"backup", "10"}).status, 0);
  // The tree is about to be removed and then restored to the same place, so a copy has to be taken
  // first for the comparison. Without the recursive option the nested folders would be missing
  // from it.
  std::filesystem::copy(box_.Path("src"), box_.Path("saved"), std::filesystem::copy_options::recursive);
  std::filesystem::remove_all(box_.Path("src"));
  RunResult run = box_.Run({"restore", box_.Path("dest"), "--json"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(ParseJson(run)["to"], "their own places");
  std::string compare = "diff -r '" + box_.Path("saved") + "' '" + box_.Path("src") + "'";
  EXPECT_EQ(system(compare.c_str()), 0);
}

TEST_F(CliTest, MissingPiecesAreLookedForWhereTheUserSays) {
  CreateJob(11);
  ASSERT_EQ(box_.Run({"backup", "11"}).status, 0);
  std::filesystem::create_directories(box_.Path("moved"));
  std::filesystem::rename(box_.Path("dest/File and Folder Backup_1.KBF"), box_.Path("moved/File and Folder Backup_1.KBF"));

  RunResult declined = box_.Run({"restore", box_.Path("dest"), "--to", box_.Path("out1"), "--json"});
  EXPECT_EQ(declined.status, 1);
  // The question about the missing piece cannot be asked without a terminal and counts as
  // declined: the result is 97, while the exit status is the general failure 1.
  EXPECT_EQ(ParseJson(declined)["result"], 97);
  EXPECT_NE(declined.err.find("where is the missing piece " + box_.Path("dest/File and Folder Backup_1.KBF")),
            std::string::npos) << declined.err;
  EXPECT_NE(declined.err.find("(a question was declined"), std::string::npos) << declined.err;

  // Each of the three restores has a target folder of its own, so the a.txt checked afterwards can
  // only come from the run just made.
  RunResult told = box_.Run({"restore", box_.Path("dest"), "--to", box_.Path("out2"), "--pieces", box_.Path("moved")});
  EXPECT_EQ(told.status, 0) << told.out << told.err;
  EXPECT_EQ(box_.ReadFile(box_.Path("out2") + box_.Path("src/a.txt")), "alpha\n");

  RunResult asked = box_.RunOnTerminal({"restore", box_.Path("dest"), "--to", box_.Path("out3")}, box_.Path("moved") + "\n");
  EXPECT_EQ(asked.status, 0) << asked.out;
  EXPECT_NE(asked.out.find("Folder or file to look in"), std::string::npos) << asked.out;
  EXPECT_EQ(box_.ReadFile(box_.Path("out3") + box_.Path("src/a.txt")), "alpha\n");
}

TEST_F(CliTest, IdentifyFindsTheCatalogOfAPiece) {
  CreateJob(12);
  ASSERT_EQ(box_.Run({"backup", "12"}).status, 0);
  RunResult piece = box_.Run({"identify", box_.Path("dest/File and Folder Backup_1.KBF"), "--json"});
  EXPECT_EQ(piece.status, 0) << piece.err;
  json answer = ParseJson(piece);
  EXPECT_EQ(answer["piece"], true);
  EXPECT_EQ(answer["catalog"], box_.Path("dest/File and Folder Backup.CAL"));
  RunResult other = box_.Run({"identify", box_.Path("src/a.txt"), "--json"});
  // A file that is no piece gives status 1 but still a complete JSON answer, so a script can tell
  // "not a piece" from output that cannot be read.
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(ParseJson(other)["piece"], false);
  // A piece also names its catalog for the catalog commands.
  RunResult sets = box_.Run({"sets", box_.Path("dest/File and Folder Backup_1.KBF"), "--json"});
  EXPECT_EQ(sets.status, 0) << sets.err;
  EXPECT_EQ(ParseJson(sets)["catalog"], box_.Path("dest/File and Folder Backup.CAL"));
}

TEST_F(CliTest, QuestionsAreAnsweredByYesAndNo) {
  CreateJob(4);
  ASSERT_EQ(box_.Run({"backup", "4"}).status, 0);
  // A piece of the earlier backup goes missing: the next run asks whether
  // to start the job's backups anew.
  ASSERT_TRUE(std::filesystem::remove(box_.Path("dest/File and Folder Backup_1.KBF")));
  // None of these rows may change anything: each depends on the piece still missing and the old
  // chain still standing, so that the same question comes up again. The run that accepts must
  // therefore be the last.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* stderr_part;
  } declined[] = {
      {{"backup", "4", "--no", "--json"}, 1, "question declined: start the job's backups anew? (the piece "},
      {{"backup", "4", "--no", "--json"}, 1, "Backup_1.KBF of an earlier backup is missing) (--no)"},
      {{"backup", "4", "--json"}, 1, "no terminal to ask on; --start-over accepts"},
      // --yes answers only the questions that add; starting over discards history.
      {{"backup", "4", "--yes", "--json"}, 1, "(--yes never discards backups; --start-over accepts)"},
  };
  for (const Case& c : declined) {
    RunResult run = box_.Run(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.stderr_part), std::string::npos) << run.err;
    json summary = ParseJson(run);
    EXPECT_EQ(summary["result"], 97);
    // The backup stops at the first declined question, so one entry is expected.
    EXPECT_EQ(summary["details"]["declined"].size(), 1u);
  }
  // The capital N in the prompt marks no as the default; here it is also typed.
  RunResult terminal_no = box_.RunOnTerminal({"backup", "4"}, "n\n");
  EXPECT_EQ(terminal_no.status, 1) << terminal_no.out;
  EXPECT_NE(terminal_no.out.find("[y/N]"), std::string::npos) << terminal_no.out;

  EXPECT_NE(terminal_no.out.find("The piece " + box_.Path("dest/File and Folder Backup_1.KBF") + " of an earlier"),
            std::string::npos)
      << terminal_no.out;

  // This option is the explicit consent to lose the old chain. The new one begins with a full
  // backup that stores all four files and uses the name of the missing piece again.
  RunResult yes = box_.Run({"backup", "4", "--start-over", "--json"});
  ASSERT_EQ(yes.status, 0) << yes.err;
  json summary = ParseJson(yes);
  EXPECT_EQ(summary["set"]["kind"], "full");  // the chain started anew
  EXPECT_EQ(summary["set"]["files"], 4);
  EXPECT_EQ(summary["started_over"]["sets_removed"], 1);
  EXPECT_EQ(summary["started_over"]["pieces_removed"], 0);  // its one piece was the missing one
  EXPECT_TRUE(std::filesystem::exists(box_.Path("dest/File and Folder Backup_1.KBF")));
}

TEST_F(CliTest, ProgressIsALiveLineOnATerminal) {
  CreateJob(13);
  RunResult run = box_.RunOnTerminal({"backup", "13"}, "");
  EXPECT_EQ(run.status, 0) << run.out;
  // The carriage return goes to the start of the line and the escape sequence erases to its end,
  // so each report replaces the one before. The plain form, one line for each step, must not
  // appear as well.
  EXPECT_NE(run.out.find("\r\033[Kbackup "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("backup: 10%"), std::string::npos) << "plain lines on a terminal";
  EXPECT_NE(run.out.find("Backup of job 13 finished: success"), std::string::npos) << run.out;
}

TEST_F(CliTest, CtrlCStopsTheJobThroughItsOwnEnd) {
  // Enough incompressible data that the job is still running when the
  // interrupt arrives: 128 blocks of 1 MiB, each different.
  MakeSampleTree(box_, "src");
  std::ofstream big(box_.Path("src/big.bin"), std::ios::binary);
  // The generator shifts and xors its state, so the start value must not be zero: zero would stay
  // zero and the file would compress to almost nothing.
  uint64_t state = 88172645463325252ull;
  std::string block(1 << 20, '\0');
  for (int b = 0; b < 128; ++b) {
    // Each step fills 8 bytes, and a block of 1048576 bytes divides evenly into 131072 steps. The
    // state goes on from block to block, so no block repeats an earlier one.
    for (size_t i = 0; i + 8 <= block.size(); i += 8) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      std::memcpy(&block[i], &state, 8);
    }
    big.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  // Closing writes out what the stream still holds, so the backup sees the file at its full 128
  // MiB.
  big.close();
  box_.WriteFile("pw", "pw\n");
  ASSERT_EQ(box_.Run({"job", "create", "14", "--source", "src", "--dest", "dest", "--compress", "--encrypt",
                      "--password-file", "pw"}).status, 0);
  RunResult run = box_.RunAndInterrupt({"backup", "14", "--json"}, "backup: 0%");
  // This check comes first and stops the test, so a machine fast enough to finish the backup is
  // reported as such and not as a wrong status.
  ASSERT_NE(run.status, 0) << "the backup ended before the interrupt arrived";
  // 130 is the shell's usual status for a program ended by Ctrl-C: 128 plus the signal number 2.
  EXPECT_EQ(run.status, 130) << run.err;
  json summary = ParseJson(run);
  EXPECT_EQ(summary["result"], 1223);
  EXPECT_EQ(summary["cancelled"], true);
  EXPECT_NE(Lines(run.err).back().find("stopped with Ctrl-C"), std::string::npos) << run.err;
  json rows = ParseJson(box_.Run({"log", "--job", "14", "--json"}));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back()["level"], "end");
  // The job's last log row is an ordinary end row with the same code as the summary, which shows
  // that the run closed its log itself instead of being cut off.
  EXPECT_EQ(rows.back()["code"], 1223);
  // A stopped run does not count, so the next one starts from the same number.
  EXPECT_EQ(ParseJson(box_.Run({"job", "show", "14", "--json"}))["backup_count"], 0);
}

TEST_F(CliTest, JobsOfOneHomeKeepTheirOwnCatalogs) {
  // Every job's files have the same base name, so the library keeps one
  // catalog for all jobs of a home; job 2's password differs from job 1's.
  CreateJob(1, "first password");
  MakeSampleTree(box_, "src2");
  box_.WriteFile("pw2", "second password\n");
  ASSERT_EQ(box_.Run({"job", "create", "2", "--source", "src2", "--dest", "dest2", "--encrypt", "--password-file",
                      "pw2"}).status, 0);
  ASSERT_EQ(box_.Run({"backup", "1"}).status, 0);
  ASSERT_EQ(box_.Run({"backup", "2"}).status, 0);
  // The runs alternate between the jobs. If job 2 had disturbed what is kept for job 1, this run
  // would begin a new chain and report a full set number 1.
  RunResult again = box_.Run({"backup", "1", "--json"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(ParseJson(again)["set"]["kind"], "incremental");  // job 1 goes on with its own chain
  EXPECT_EQ(ParseJson(again)["set"]["number"], 2);
  EXPECT_TRUE(std::filesystem::exists(box_.Path("dest2/File and Folder Backup_1.KBF")));  // job 2's piece is kept
  RunResult second = box_.Run({"backup", "2", "--json"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(ParseJson(second)["set"]["kind"], "incremental");
  EXPECT_TRUE(std::filesystem::exists(box_.Path("dest/File and Folder Backup_1.KBF")));
  // Each job has a catalog in the home under its own number, and the next run of the job finds its
  // chain there.
  EXPECT_TRUE(std::filesystem::exists(box_.home() + "/catalog/job-1.CAL"));
  EXPECT_TRUE(std::filesystem::exists(box_.home() + "/catalog/job-2.CAL"));
  // A third job may not share a destination folder with another.
  ExpectOneErrorLine(box_.Run({"job", "create", "3", "--source", "src", "--dest", "dest2/"}), 1,
                     "job 2 already backs up into");
  // The refused command gave dest2 with a slash at the end, which must not make it look like
  // another folder. It is refused before a job file is written.
  EXPECT_FALSE(std::filesystem::exists(box_.home() + "/Jobs/3.xml"));
}

TEST_F(CliTest, SkippedItemsAreListedAndGiveStatusThree) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file; an unreadable file needs another account";
  CreateJob(15);
  box_.WriteFile("src/locked.txt", "no access");
  // Without any permission bits the file can still be listed in its folder but not opened, so the
  // backup meets it and has to skip it.
  ASSERT_EQ(chmod(box_.Path("src/locked.txt").c_str(), 0), 0);
  RunResult run = box_.Run({"backup", "15", "--json"});
  // The permissions are put back before the first check, so a failed ASSERT cannot leave the file
  // locked.
  chmod(box_.Path("src/locked.txt").c_str(), 0600);
  EXPECT_EQ(run.status, 3) << run.err;
  json summary = ParseJson(run);
  // As with a restore, skipping a file leaves the result at 0 and shows in the exit status 3.
  EXPECT_EQ(summary["result"], 0);
  ASSERT_EQ(summary["details"]["skipped"].size(), 1u);
  EXPECT_EQ(summary["details"]["skipped"][0]["path"], box_.Path("src/locked.txt"));
  EXPECT_NE(run.err.find("skipped: " + box_.Path("src/locked.txt")), std::string::npos) << run.err;
}

TEST_F(CliTest, PasswordIsSealedForTheAccountThatMadeTheJob) {
  CreateJob(5);
  // The job was made with one set of keys and is now used with another, as if a different account
  // ran it. The job file itself is unchanged.
  box_.UseKeyFolder("other-account-keys");
  RunResult run = box_.Run({"backup", "5", "--json"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ParseJson(run)["result"], 8201);  // the job password cannot be had
  EXPECT_NE(Lines(run.err).back().find("sealed by another account"), std::string::npos) << run.err;
  // show still works for such a job: it reports the password as unusable instead of failing, so
  // the user can see why the backup does not run.
  EXPECT_EQ(ParseJson(box_.Run({"job", "show", "5", "--json"}))["password_usable"], false);
  EXPECT_FALSE(std::filesystem::exists(box_.Path("dest/File and Folder Backup_1.KBF")));
}

TEST_F(CliTest, LogShowsTheRowsOfEachJob) {
  CreateJob(6);
  ASSERT_EQ(box_.Run({"backup", "6"}).status, 0);
  json rows = ParseJson(box_.Run({"log", "--job", "6", "--json"}));
  // Even the shortest job has a row for its start and one for its end; the number of rows between
  // them is left open.
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows.front()["message"], "Job (id = 6) started.");
  EXPECT_EQ(rows.back()["message"], "Job (id = 6) end.");
  EXPECT_EQ(rows.back()["level"], "end");
  EXPECT_EQ(rows.back()["code"], 0);
  json last = ParseJson(box_.Run({"log", "--limit", "1", "--json"}));
  ASSERT_EQ(last.size(), 1u);
  // A limit keeps the newest rows, so the single row returned must be the one that ended the job.
  EXPECT_EQ(last[0]["id"], rows.back()["id"]);
  // A job without any rows gives an empty array.
  EXPECT_TRUE(ParseJson(box_.Run({"log", "--job", "99", "--json"})).empty());
  // The log is only read: its bytes do not change.
  std::string before = box_.ReadFile(box_.home() + "/logs/I_ORVANE_LOG.XL");
  box_.Run({"log"});
  EXPECT_EQ(box_.ReadFile(box_.home() + "/logs/I_ORVANE_LOG.XL"), before);
}

TEST_F(CliTest, BadInputGivesOneLineAndAStatus) {
  MakeSampleTree(box_, "src");
  box_.WriteFile("not-a-catalog.CAL", "just text");
  box_.WriteFile("empty-pw", "\n");
  // The link names the source under another path, so the check that a destination is not the
  // source must follow links and not compare the text.
  std::filesystem::create_directory_symlink(box_.Path("src"), box_.Path("link-to-src"));
  // Status 2 is for a command line that makes no sense as written, such as a key size of 512;
  // status 1 is for one that is well formed but cannot be carried out, such as a missing source.
  // The restore row gives 2 although its catalog does not exist either, so the conflict mode is
  // checked first.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* part;
  } cases[] = {
      {{"frobnicate"}, 2, "unknown command"},
      {{"backup", "1", "--fast"}, 2, "unknown option --fast"},
      {{"backup"}, 2, "missing the job ID"},
      {{"backup", "12"}, 1, "no job 12"},
      {{"job", "show", "x"}, 2, "must be a number"},
      {{"job", "create", "40000", "--source", "src", "--dest", "d"}, 2, "40000"},
      {{"job", "create", "1", "--dest", "d"}, 2, "--source"},
      {{"job", "create", "1", "--source", "src", "--dest", "d", "--key-size", "256"}, 2, "needs --encrypt"},
      {{"job", "create", "1", "--source", "src", "--dest", "d", "--encrypt", "--key-size", "512"}, 2, "128, 192 or 256"},
      {{"job", "create", "1", "--source", "src", "--dest", "src"}, 1, "is the source itself"},
      {{"job", "create", "1", "--source", "src", "--dest", "link-to-src"}, 1, "is the source itself"},
      {{"job", "create", "1", "--source", "src", "--dest", "d", "--exclude", "/"}, 2, "names nothing"},
      {{"job", "create", "1", "--source", "src", "--dest", "d", "--exclude-file", "nope"}, 1, "cannot read the exclude file"},
      {{"job", "create", "1", "--source", "src", "src/notes", "--dest", "d"}, 1, "lies inside the source"},
      {{"job", "create", "1", "--source", "missing", "--dest", "d"}, 1, "No such file"},
      {{"job", "create", "1", "--source", "src", "--dest", "d", "--encrypt", "--password-file", "nope"}, 1, "cannot read the password file"},
      {{"job", "create", "1", "--source", "src", "--dest", "d", "--encrypt", "--password-file", "empty-pw"}, 1, "holds no password"},
      {{"sets", "not-a-catalog.CAL"}, 1, "is not a Kestrun catalog"},
      {{"sets", "no-such.CAL"}, 1, "no catalog at"},
      {{"ls", "src"}, 1, "no catalog in the folder"},
      {{"restore", "no-such.CAL", "--conflict", "sideways"}, 2, "unknown conflict mode"},
      {{"ls", "x.CAL", "--only-set", "1", "--ext", ".a"}, 2, "give one of"},
      {{"log", "--limit", "0"}, 2, "--limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    RunResult run = box_.Run(c.args);
    ExpectOneErrorLine(run, c.status, c.part);
    // The C++ runtime prints this word when an exception leaves the program, so a command that
    // ends that way cannot pass as an orderly failure.
    EXPECT_EQ(run.err.find("terminate"), std::string::npos);
  }
  // Nothing half-written: no job file, and no catalog made at a mistyped path.
  EXPECT_FALSE(std::filesystem::exists(box_.home() + "/Jobs/1.xml"));
  EXPECT_FALSE(std::filesystem::exists(box_.Path("no-such.CAL")));
  EXPECT_EQ(box_.ReadFile("not-a-catalog.CAL"), "just text");

  // An existing job is kept unless --force replaces it.
  ASSERT_EQ(box_.Run({"job", "create", "1", "--source", "src", "--dest", "d"}).status, 0);
  // The exact bytes are kept for comparison. The commands below name another destination, e
  // instead of d, so a replaced file must differ and a refused one must not.
  std::string first = box_.ReadFile(box_.home() + "/Jobs/1.xml");
  ExpectOneErrorLine(box_.Run({"job", "create", "1", "--source", "src", "--dest", "e"}), 1, "--force");
  EXPECT_EQ(box_.ReadFile(box_.home() + "/Jobs/1.xml"), first);
  EXPECT_EQ(box_.Run({"job", "create", "1", "--source", "src", "--dest", "e", "--force"}).status, 0);
  EXPECT_NE(box_.ReadFile(box_.home() + "/Jobs/1.xml"), first);
}

TEST_F(CliTest, EveryCommandHasHelp) {
  const std::vector<std::vector<std::string>> commands = {
      {"job", "create"}, {"job", "show"}, {"job", "list"}, {"backup"}, {"sets"},
      {"ls"},            {"restore"},     {"identify"},    {"log"}};
  // The command is taken by value because --help is added to it, and the list itself is constant.
  for (std::vector<std::string> command : commands) {
    std::string name = command.size() == 2 ? command[0] + " " + command[1] : command[0];
    command.push_back("--help");
    RunResult run = box_.Run(command);
    EXPECT_EQ(run.status, 0) << name;
    EXPECT_EQ(run.out.rfind("usage: kestrun " + name, 0), 0u) << run.out;
    EXPECT_TRUE(run.err.empty()) << run.err;
  }
  RunResult general = box_.Run({"--help"});
  EXPECT_EQ(general.status, 0);
  EXPECT_NE(general.out.find("exit status"), std::string::npos);
  // This holds only as long as the test runs nothing but help: any command that creates the home
  // would have to go into another test.
  EXPECT_FALSE(std::filesystem::exists(box_.home())) << "help made the home";
}

TEST_F(CliTest, PathsOnOtherFileSystemsGetADriveLetter) {
  // /dev/shm is a file system of its own on a usual Linux system.
  std::string mount_line;
  std::ifstream mounts("/proc/self/mountinfo");
  bool separate = false;
  // The blanks on both sides make the match the whole mount point, so a mount below /dev/shm or
  // one with a longer name does not count.
  for (std::string line; std::getline(mounts, line);) separate = separate || line.find(" /dev/shm ") != std::string::npos;
  if (!separate || access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "/dev/shm is not a separate writable mount";
  // mkdtemp writes the chosen name over the six X characters, so this must be an array that can be
  // changed and not a pointer to a literal.
  char pattern[] = "/dev/shm/kestrun-cli-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string shm_source = pattern;
  std::ofstream(shm_source + "/f.txt") << "on tmpfs";
  MakeSampleTree(box_, "src");
  box_.WriteFile("home/IOrvane.ini", "[SEARCHTYPE]\nDocs=*.doc\n");
  RunResult made = box_.Run({"job", "create", "2", "--source", "src", shm_source, "--dest", "dest"});
  EXPECT_EQ(made.status, 0) << made.err;
  std::string ini = box_.ReadFile(box_.home() + "/IOrvane.ini");
  // The settings that were there stay as they are, and the new section follows after a blank line.
  // The root has the letter C, so the first other file system gets D.
  EXPECT_EQ(ini, "[SEARCHTYPE]\nDocs=*.doc\n\n[DRIVES]\nD=\"/dev/shm\"\n");
  json raw = ParseJson(box_.Run({"job", "show", "2", "--json", "--raw"}));
  // A path on a mounted drive starts below the mount point: /dev/shm/kestrun-cli-abc123 becomes
  // D:\kestrun-cli-abc123. Reading it back without --raw must give the original path again, as
  // checked next.
  EXPECT_EQ(raw["sources"][1]["path"], "D:\\" + shm_source.substr(std::string("/dev/shm/").size()));
  json shown = ParseJson(box_.Run({"job", "show", "2", "--json"}));
  EXPECT_EQ(shown["sources"][1]["path"], shm_source);
  RunResult backup = box_.Run({"backup", "2", "--json"});
  EXPECT_EQ(backup.status, 0) << backup.err;
  // Four files come from the sample tree and one from the other file system.
  EXPECT_EQ(ParseJson(backup)["set"]["files"], 5);
  // This folder lies outside the sandbox, so the test has to remove it itself.
  std::filesystem::remove_all(shm_source);
}

// Online storage from the command line: the settings, the sealed secret and
// a backup into the default bucket (a folder of the home), restored from the
// job's own catalog.
TEST_F(CliTest, CloudSettingsAndABackupIntoTheLocalBucket) {
  MakeSampleTree(box_, "src");
  json shown = ParseJson(box_.Run({"cloud", "show", "--json"}));
  // Before anything is set, the bucket is a plain folder in the home, so the first half of this
  // test needs no network.
  EXPECT_EQ(shown["bucket_kind"], "folder");
  EXPECT_EQ(shown["folder"], box_.home() + "/Cloud");

  RunResult made = box_.Run({"job", "create", "4", "--source", box_.Path("src"), "--dest-cloud", "--compress"});
  ASSERT_EQ(made.status, 0) << made.err;
  RunResult second = box_.Run({"job", "create", "5", "--source", box_.Path("src"), "--dest-cloud"});
  EXPECT_EQ(second.status, 1) << "two jobs would overwrite each other's objects";
  // Two kinds of destination in one command are a usage error, hence 2, while the second cloud job
  // above is well formed and gets 1.
  EXPECT_EQ(box_.Run({"job", "create", "6", "--source", box_.Path("src"), "--dest-cloud", "--dest", "d"}).status, 2);

  RunResult backup = box_.Run({"backup", "4", "--json"});
  ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
  EXPECT_EQ(ParseJson(backup)["set"]["files"], 4);
  json objects = ParseJson(box_.Run({"cloud", "ls", "--json"}));
  std::set<std::string> names;
  for (const json& object : objects) names.insert(object["name"]);
  // A run leaves two objects with its number in their names: the piece and a copy of the catalog.
  // The restores below use one catalog from the home and one from the bucket.
  EXPECT_EQ(names, (std::set<std::string>{"File and Folder Backup_1.CAL", "File and Folder Backup_1.KBF"}));

  RunResult restored = box_.Run({"restore", box_.home() + "/catalog/job-4.CAL", "--to", box_.Path("out")});
  ASSERT_EQ(restored.status, 0) << restored.out << restored.err;
  EXPECT_EQ(box_.ReadFile(box_.Path("out") + box_.Path("src/notes/b note.txt")),
            box_.ReadFile(box_.Path("src/notes/b note.txt")));
  // The catalog object serves as well, fetched from the bucket.
  RunResult fetched = box_.Run({"cloud", "get", "File and Folder Backup_1.CAL", box_.Path("fetched.CAL")});
  ASSERT_EQ(fetched.status, 0) << fetched.err;
  RunResult again = box_.Run({"restore", box_.Path("fetched.CAL"), "--to", box_.Path("out2")});
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(box_.ReadFile(box_.Path("out2") + box_.Path("src/a.txt")), box_.ReadFile(box_.Path("src/a.txt")));
  EXPECT_EQ(box_.Run({"cloud", "get", "No such.CAL", box_.Path("x")}).status, 1);

  // S3 settings: the secret is sealed, never written in the clear or shown.
  RunResult set = box_.Run({"cloud", "set", "endpoint=127.0.0.1:9", "bucket=backups", "prefix=pc1/",
                            "access_key_id=KEY"});
  // From here on the settings name a server, so everything that needs the local bucket has to come
  // before this line.
  ASSERT_EQ(set.status, 0) << set.err;
  // A prefix that climbs out with .. and a name that is no setting are both refused, and the
  // values checked below show that the good settings survived.
  EXPECT_EQ(box_.Run({"cloud", "set", "prefix=../up"}).status, 2);
  EXPECT_EQ(box_.Run({"cloud", "set", "password=x"}).status, 2);
  box_.WriteFile("secret", "top-secret-key\n");
  RunResult sealed = box_.Run({"cloud", "set-secret", "--secret-file", box_.Path("secret")});
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  // Without a subcommand, cloud answers like cloud show.
  shown = ParseJson(box_.Run({"cloud", "--json"}));
  EXPECT_EQ(shown["bucket_kind"], "s3");
  EXPECT_EQ(shown["bucket"], "backups");
  EXPECT_EQ(shown["prefix"], "pc1/");
  EXPECT_EQ(shown["secret_stored"], true);
  // Both files are searched: the settings, where the key ID is stored openly, and the separate
  // file for the sealed secret.
  for (const char* file : {"/IOrvane.ini", "/cloud-secret.sealed"}) {
    EXPECT_EQ(box_.ReadFile(box_.home() + file).find("top-secret-key"), std::string::npos) << file;
  }
  EXPECT_EQ(box_.Run({"cloud", "show"}).out.find("top-secret-key"), std::string::npos);
  // Nothing listens on port 9: listing fails clearly.
  RunResult listed = box_.Run({"cloud", "ls"});
  EXPECT_EQ(listed.status, 1);
  EXPECT_NE(listed.err.find("cannot be listed"), std::string::npos) << listed.err;
}

}  // namespace

// An mbox message with a Message-ID, as a mail program files it.
std::string MboxMessage(const std::string& subject, const std::string& id) {
  // In an mbox file a line starting with "From " begins a new message, and an empty line ends the
  // headers. The body line therefore carries a leading >, or it would be read as the start of
  // another message.
  return "From ann@example.org Fri Mar  1 12:00:00 2024\nFrom: ann@example.org\nSubject: " + subject +
         "\nMessage-ID: <" + id + "@example.org>\n\nbody of " + subject + "\n>From the quoted line\n\n";
}

// The search goes on one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(CliTest, MailStoreFoldersAreBackedUpAndMergedBack) {
  box_.WriteFile("mail/Inbox", MboxMessage("one", "i1") + MboxMessage("two", "i2"));
  box_.WriteFile("mail/Sent", MboxMessage("sent", "s1"));
  box_.WriteFile("mail/Trash", MboxMessage("gone", "t1"));
  box_.WriteFile("mail/Inbox.msf", "index");
  RunResult made = box_.Run({"job", "create", "20", "--mail", box_.Path("mail") + ":Inbox,Sent", "--dest",
                             box_.Path("dest")});
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  std::string file = box_.ReadFile(box_.home() + "/Jobs/20.xml");
  EXPECT_NE(file.find("<item name=\"Inbox\" type=\"1\"/>"), std::string::npos) << file;
  EXPECT_NE(file.find("<item name=\"Sent\" type=\"3\"/>"), std::string::npos) << file;
  RunResult backup = box_.Run({"backup", "20"});
  ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
  json items = ParseJson(box_.Run({"ls", box_.Path("dest"), "--json"}))["items"];
  std::set<std::string> files;
  for (const json& item : items) {
    if (item["type"] == "file") files.insert(item["path"]);
  }
  // The store is a folder on disk but is listed as one single file item, under the path it had.
  EXPECT_EQ(files, std::set<std::string>{box_.Path("mail")}) << "the store is shown where it was";

  RunResult restore = box_.Run({"restore", box_.Path("dest"), "--to", box_.Path("out")});
  ASSERT_EQ(restore.status, 0) << restore.out << restore.err;
  const std::string out = "out" + box_.Path("mail");
  EXPECT_EQ(box_.ReadFile(box_.Path(out + "/Inbox")), box_.ReadFile(box_.Path("mail/Inbox")));
  EXPECT_EQ(box_.ReadFile(box_.Path(out + "/Sent")), box_.ReadFile(box_.Path("mail/Sent")));
  // Trash exists in the store but was not named in --mail, so it must not come back.
  EXPECT_FALSE(std::filesystem::exists(box_.Path(out + "/Trash")));

  // Back into the live store after a message was deleted and one arrived.
  box_.WriteFile("mail/Inbox", MboxMessage("two", "i2") + MboxMessage("new", "n1"));
  // The live Inbox now has messages two and new. Merging must add only one, which was deleted; two
  // is in both places and must not be doubled, and new must survive.
  RunResult merge = box_.Run({"restore", box_.Path("dest")});
  ASSERT_EQ(merge.status, 0) << merge.out << merge.err;
  const std::string inbox = box_.ReadFile(box_.Path("mail/Inbox"));
  for (const char* id : {"<i1@", "<i2@", "<n1@"}) EXPECT_EQ(Occurrences(inbox, id), 1u) << id << inbox;
  // Each of the three messages has one such line. The search starts at the line break, so a line
  // that gained a second > or lost its only one would not be counted.
  EXPECT_EQ(Occurrences(inbox, "\n>From the quoted line"), 3u);

  ExpectOneErrorLine(box_.Run({"job", "create", "21", "--mail", box_.Path("nothing") + ":Inbox,,Sent", "--dest",
                               box_.Path("dest2")}),
                     2, "--mail");
}
namespace {

// Bytes that deflate cannot shrink.
std::string CliNoise(size_t size) {
  // Unsigned arithmetic wraps at 32 bits, which this generator relies on. The top byte is taken
  // because the low bits of such a generator repeat after a short cycle. The start value is fixed,
  // so every run gets the same bytes.
  std::string bytes;
  uint32_t state = 99;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    bytes.push_back(static_cast<char>(state >> 24));
  }
  return bytes;
}

TEST_F(CliTest, ADiscJobBurnsImagesAndRestoresFromThem) {
  MakeSampleTree(box_, "src");
  box_.WriteFile("src/noise.bin", CliNoise(6 * 1024 * 1024));
  box_.WriteFile("discs/.keep", "");
  // The recorder is an image file given by an absolute path, with its capacity after the
  // semicolon. The test needs the backup to fill more than one such disc.
  const std::string recorder = "stdio:" + box_.Path("discs/backup.iso") + ";size=14M";

  // A letter without a recorder, the root's letter and a relative image path are refused.
  ExpectOneErrorLine(box_.Run({"job", "create", "4", "--source", "src", "--dest-disc", "E:"}), 1,
                     "no recorder has the drive letter E");
  ExpectOneErrorLine(box_.Run({"job", "create", "4", "--source", "src", "--dest-disc", "C:"}), 1, "--dest-disc");
  ExpectOneErrorLine(
      box_.Run({"job", "create", "4", "--source", "src", "--dest-disc", "E:", "--recorder", "stdio:backup.iso"}), 1,
      "--recorder");
  // The letter is given in lower case and without its colon, which must mean the same as E:.
  RunResult made = box_.Run({"job", "create", "4", "--source", "src", "--dest-disc", "e", "--recorder", recorder,
                             "--disc-label", "Nightly", "--json"});
  ASSERT_EQ(made.status, 0) << made.err;
  json job = ParseJson(made);
  EXPECT_EQ(job["media_type"], "optical_disk");
  EXPECT_EQ(job["disc_label"], "Nightly");
  EXPECT_NE(box_.ReadFile("home/IOrvane.ini").find("[RECORDERS]"), std::string::npos);

  // Without a terminal the finished images are still moved aside: nobody
  // needs to change an image disc.
  RunResult backup = box_.Run({"backup", "4"});
  ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
  // A full image is renamed with its disc number, which frees the name backup.iso for the next
  // disc. The last disc keeps that name.
  EXPECT_NE(backup.err.find("disc 1 finished: " + box_.Path("discs/backup-disc1.iso")), std::string::npos)
      << backup.err;
  for (const char* image : {"discs/backup-disc1.iso", "discs/backup.iso"}) {
    EXPECT_TRUE(std::filesystem::exists(box_.Path(image))) << image;
  }

  // The restore starts from the last image. The option --pieces comes at the end because it takes
  // as many values as follow, and the loop adds them.
  std::vector<std::string> restore = {"restore", box_.Path("discs/backup.iso"), "--to", box_.Path("out"), "--pieces"};
  // The numbers run without gaps from 1, so the loop stops at the first missing one and the test
  // does not depend on how many discs were filled.
  for (int n = 1; std::filesystem::exists(box_.Path("discs/backup-disc" + std::to_string(n) + ".iso")); ++n) {
    restore.push_back(box_.Path("discs/backup-disc" + std::to_string(n) + ".iso"));
  }
  RunResult restored = box_.Run(restore);
  ASSERT_EQ(restored.status, 0) << restored.out << restored.err;
  for (const char* file : {"a.txt", "notes/b note.txt", "data.bin", "noise.bin"}) {
    // The comparison byte by byte includes noise.bin, the largest file.
    EXPECT_EQ(box_.ReadFile("out" + box_.Path("src") + "/" + file), box_.ReadFile(std::string("src/") + file))
        << file;
  }
}

}  // namespace
