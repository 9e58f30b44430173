// The mail store library on real stores: Maildir++ stores made by mblaze,
// Thunderbird-layout mbox trees, store files written and merged back, and
// collection from an mbox spool.
#include "components/mailkeep/mailkeep.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "base/text.h"
#include "platform/paths.h"
#include "platform/win_error.h"
#include "tests/support/mail_fixture.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using kestrun_test::MaildirSubjects;
using kestrun_test::MboxSubjects;
using kestrun_test::MakeMessage;
using kestrun_test::TempFolder;
using Subjects = std::multiset<std::string>;

namespace {

// The record starts zeroed and at most 49 units are copied, so the last unit of the name stays NUL
// however long the argument is. Without a name the record selects by category alone.
_OLCATALOGDATA Record(int32_t category, const std::u16string& name = u"") {
  _OLCATALOGDATA record{};
  record.category = category;
  for (size_t i = 0; i < name.size() && i < kMailFolderNameUnits; ++i) record.name[i] = name[i];
  return record;
}

// Folder name -> category of every record GetCatalog gives for `store`.
std::map<std::string, int32_t> Catalog(const std::u16string& store, DWORD* error = nullptr) {
  // A failed call gives an empty map and the reason in `error`. On success `error` is not touched,
  // so callers set it to 0 beforehand.
  std::map<std::string, int32_t> folders;
  _OLCATALOGDATA* records = nullptr;
  int32_t count = -1;
  COutlookFacade facade;
  if (!facade.GetCatalog(store.c_str(), &records, &count)) {
    // Read straight after the failed call, before anything else can replace the thread's last
    // error.
    if (error != nullptr) *error = GetLastError();
    return folders;
  }
  for (int32_t i = 0; i < count; ++i) folders[Utf16ToUtf8(records[i].name)] = records[i].category;
  COutlookFacade::FreeCatalog(records);
  return folders;
}

bool Backup(const std::u16string& source, const std::u16string& target,
            const std::vector<_OLCATALOGDATA>& records, DWORD* error = nullptr) {
  COutlookFacade facade;
  // An empty vector passes a count of 0, for which BackupMessage accepts even a null pointer and
  // which selects all folders.
  bool ok = facade.BackupMessage(source.c_str(), target.c_str(), records.data(),
                                 static_cast<int32_t>(records.size()), 0) != 0;
  if (!ok && error != nullptr) *error = GetLastError();
  return ok;
}

// Brackets each test with its own Init and Term, and gives it a temporary folder that holds the
// stores and store files it makes.
struct MailKeepTest : ::testing::Test {
  TempFolder folder{"kestrun-mail"};
  void SetUp() override { ASSERT_TRUE(COutlookFacade::Init(0)); }
  void TearDown() override { COutlookFacade::Term(); }

  // A Maildir++ store made by mblaze: Inbox (two messages, one read), Sent,
  // Drafts and Sent.2024.
  std::string MakeMaildirStore() {
    // The empty result tells callers that mblaze is not there; they skip the test or leave the
    // Maildir layout out.
    if (!kestrun_test::HaveMblaze()) return "";
    const std::string root = folder / "Maildir";
    kestrun_test::MakeMaildir(root);
    for (const char* sub : {"/.Sent", "/.Drafts", "/.Sent.2024"}) kestrun_test::MakeMaildir(root + sub);
    kestrun_test::Deliver(root, MakeMessage("inbox one", "in1@example.org", "hello\nFrom here on\n"), false);
    kestrun_test::Deliver(root, MakeMessage("inbox two", "in2@example.org", "second"), true);
    kestrun_test::Deliver(root + "/.Sent", MakeMessage("sent one", "s1@example.org", "sent"), true);
    kestrun_test::Deliver(root + "/.Drafts", MakeMessage("draft", "d1@example.org", "draft"), false);
    kestrun_test::Deliver(root + "/.Sent.2024", MakeMessage("old sent", "s0@example.org", "old"), true);
    return root;
  }

  // A Thunderbird "Local Folders" tree: Inbox, Sent, Trash, Archive with a
  // subfolder 2024, index files beside them.
  std::string MakeMboxTree() {
    const std::string root = folder.MakeFolder("Local Folders");
    // The first body begins with "From ", which in an mbox would pass for the start of another
    // message if it were not quoted. It makes the round trip check quoting as well as copying.
    kestrun_test::WriteMbox(root + "/Inbox", {MakeMessage("inbox one", "in1@example.org", "From the start\n"),
                                              MakeMessage("inbox two", "", "no id"),
                                              MakeMessage("inbox three", "in3@example.org", "three")});
    kestrun_test::WriteMbox(root + "/Sent", {MakeMessage("sent one", "s1@example.org", "sent")});
    // A folder without messages still has to be listed: the catalog test expects Trash with
    // category 4.
    kestrun_test::WriteMbox(root + "/Trash", {});
    kestrun_test::WriteMbox(root + "/Archive", {MakeMessage("archived", "a1@example.org", "a")});
    fs::create_directories(root + "/Archive.sbd");
    kestrun_test::WriteMbox(root + "/Archive.sbd/2024", {MakeMessage("archived 2024", "a2@example.org", "b")});
    // Neither of these two files is a mail folder. The catalog test compares the complete map, so
    // listing one of them would fail it.
    std::ofstream(root + "/Inbox.msf") << "// <!-- <mdb:mork:z v=\"1.4\"/> -->\n";
    std::ofstream(root + "/popstate.dat") << "# POP3 State File\n";
    return root;
  }
};

}  // namespace

TEST_F(MailKeepTest, CatalogListsEveryFolderWithItsCategory) {
  const std::string maildir = MakeMaildirStore();
  if (maildir.empty()) GTEST_SKIP() << "mblaze is not installed";
  // The folder ".Sent.2024" is listed as "Sent/2024", its dots turned into levels. It has category
  // 0, as a subfolder does not take over the category 3 of its parent.
  EXPECT_EQ(Catalog(LinuxPathToWindows(maildir)),
            (std::map<std::string, int32_t>{{"Inbox", 1}, {"Sent", 3}, {"Drafts", 5}, {"Sent/2024", 0}}));
  const std::string tree = MakeMboxTree();
  // "Archive.sbd/2024" on disk is listed as "Archive/2024", so both layouts show subfolders in the
  // same form.
  EXPECT_EQ(Catalog(LinuxPathToWindows(tree)),
            (std::map<std::string, int32_t>{
                {"Inbox", 1}, {"Sent", 3}, {"Trash", 4}, {"Archive", 0}, {"Archive/2024", 0}}));
  // A single mbox file is a store with one folder, its Inbox.
  EXPECT_EQ(Catalog(LinuxPathToWindows(tree + "/Sent")), (std::map<std::string, int32_t>{{"Inbox", 1}}));
}

// For each layout: Inbox and Sent chosen (one by category, one by name) go
// into the store file and nothing else; merged into an empty place they make
// a store with exactly those messages; merged into the live store after two
// messages were deleted and one added, the two come back, the new one stays,
// nothing is doubled.
TEST_F(MailKeepTest, ChosenFoldersRoundTripAndMergeIntoTheLiveStore) {
  // Holds what differs between the layouts, so that one loop body can test both: where the two
  // folders lie and how the subjects in them are read.
  struct Layout {
    const char* name;
    std::string root;
    std::function<Subjects(const std::string& root, const std::string& folder)> subjects;
    std::string inbox, sent;  // places of the two folders below the root
  };
  // The Inbox of a Maildir++ tree is the root itself, so its place is empty and no slash is added.
  auto maildir_subjects = [](const std::string& root, const std::string& place) {
    return MaildirSubjects(place.empty() ? root : root + "/" + place);
  };
  auto mbox_subjects = [](const std::string& root, const std::string& place) {
    return MboxSubjects(root + "/" + place);
  };
  std::vector<Layout> layouts;
  if (kestrun_test::HaveMblaze()) layouts.push_back({"maildir", MakeMaildirStore(), maildir_subjects, "", ".Sent"});
  layouts.push_back({"mbox tree", MakeMboxTree(), mbox_subjects, "Inbox", "Sent"});

  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const std::u16string store = LinuxPathToWindows(layout.root);
    const std::string file = folder / (std::string(layout.name) + ".store");
    // Record(1) has no name and finds the Inbox by category; Record(0, "sent") has no category and
    // finds "Sent" by name, which also shows that case is ignored.
    ASSERT_TRUE(Backup(store, LinuxPathToWindows(file), {Record(1), Record(0, u"sent")}));
    EXPECT_EQ(Catalog(LinuxPathToWindows(file)), (std::map<std::string, int32_t>{{"Inbox", 1}, {"Sent", 3}}));
    // Taken from the live store before it is changed below; these two sets are what both merges
    // are measured against.
    const Subjects inbox = layout.subjects(layout.root, layout.inbox);
    const Subjects sent = layout.subjects(layout.root, layout.sent);
    // Two empty sets would compare equal, so without this the checks below could pass with nothing
    // copied.
    ASSERT_FALSE(inbox.empty());

    // Into an empty place: every folder of the file.
    const std::string fresh = folder / (std::string(layout.name) + "-fresh/deeper");
    // Neither "-fresh" nor "deeper" exists yet, so the merge also has to make the parent folder.
    ASSERT_TRUE(Backup(LinuxPathToWindows(file), LinuxPathToWindows(fresh), {}));
    EXPECT_EQ(Catalog(LinuxPathToWindows(fresh)), (std::map<std::string, int32_t>{{"Inbox", 1}, {"Sent", 3}}));
    EXPECT_EQ(layout.subjects(fresh, layout.inbox), inbox);
    EXPECT_EQ(layout.subjects(fresh, layout.sent), sent);

    // Into the live store after two deletions and one new message.
    if (std::string(layout.name) == "maildir") {
      int deleted = 0;
      for (const auto& entry : fs::recursive_directory_iterator(layout.root)) {
        // Two levels above a file in the Inbox's cur/ or new/ is the root, while for a file in
        // .Sent/cur it is .Sent. The Inbox holds two messages, so this takes both out and leaves
        // Sent as it was.
        if (entry.is_regular_file() && entry.path().parent_path().parent_path() == layout.root &&
            deleted < 2) {
          fs::remove(entry.path());
          ++deleted;
        }
      }
      ASSERT_EQ(deleted, 2);
      kestrun_test::Deliver(layout.root, MakeMessage("inbox new", "new@example.org", "new"), false);
    } else {
      // Writes the Inbox anew with the third message and a new one, so "inbox one" and "inbox two"
      // are the ones the merge has to bring back.
      kestrun_test::WriteMbox(layout.root + "/Inbox", {MakeMessage("inbox three", "in3@example.org", "three"),
                                                      MakeMessage("inbox new", "new@example.org", "new")});
    }
    // Makes sure the new message is in place before the merge; otherwise its absence afterwards
    // would say nothing about the merge.
    EXPECT_EQ(layout.subjects(layout.root, layout.inbox).count("inbox new"), 1u);
    ASSERT_TRUE(Backup(LinuxPathToWindows(file), store, {}));
    // Subjects is a multiset, so a doubled message fails the comparison too: the Maildir Inbox
    // must end with 2 + 1 = 3 messages, the mbox one with 3 + 1 = 4.
    Subjects expected = inbox;
    expected.insert("inbox new");
    EXPECT_EQ(layout.subjects(layout.root, layout.inbox), expected);
    EXPECT_EQ(layout.subjects(layout.root, layout.sent), sent);
    // A second merge changes nothing.
    ASSERT_TRUE(Backup(LinuxPathToWindows(file), store, {}));
    EXPECT_EQ(layout.subjects(layout.root, layout.inbox), expected);
  }
}

TEST_F(MailKeepTest, MaildirMessagesComeBackUnderTheirOwnNamesAndFlags) {
  const std::string root = MakeMaildirStore();
  if (root.empty()) GTEST_SKIP() << "mblaze is not installed";
  const std::string file = folder / "m.store";
  ASSERT_TRUE(Backup(LinuxPathToWindows(root), LinuxPathToWindows(file), {Record(1)}));
  const std::string fresh = folder / "fresh";
  ASSERT_TRUE(Backup(LinuxPathToWindows(file), LinuxPathToWindows(fresh), {}));
  for (const char* sub : {"cur", "new"}) {
    // Whole file names are compared, flags included, and separately for cur/ and new/, so a
    // message that changed its flags or its subfolder on the way would show up.
    std::set<std::string> original, restored;
    for (const auto& e : fs::directory_iterator(root + "/" + sub)) original.insert(e.path().filename());
    for (const auto& e : fs::directory_iterator(fresh + "/" + sub)) restored.insert(e.path().filename());
    EXPECT_EQ(restored, original) << sub;
  }
  EXPECT_FALSE(fs::exists(fresh + "/.Sent")) << "only the chosen folder";
  // A store of the other layout is not merged into.
  const std::string tree = MakeMboxTree();
  const Subjects before = MboxSubjects(tree + "/Inbox");
  DWORD error = 0;
  EXPECT_FALSE(Backup(LinuxPathToWindows(file), LinuxPathToWindows(tree), {}, &error));
  EXPECT_EQ(error, ERROR_NOT_SUPPORTED);
  // The refusal must come before any writing: the Inbox keeps its messages, and no cur/ folder
  // appears in the mbox tree.
  EXPECT_EQ(MboxSubjects(tree + "/Inbox"), before);
  EXPECT_FALSE(fs::exists(tree + "/cur"));
  // mblaze lists the restored store like the original.
  std::string listed;
  ASSERT_EQ(kestrun_test::RunProgram({"/usr/bin/mlist", fresh}, "", &listed), 0);
  // mlist prints one line for each message, so two newlines stand for the two Inbox messages.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 2);
}

TEST_F(MailKeepTest, FailuresSayWhy) {
  const std::string tree = MakeMboxTree();
  const std::u16string out = folder.Windows("out.store");
  struct Case {
    const char* what;
    std::u16string source;
    std::vector<_OLCATALOGDATA> records;
    DWORD error;
  };
  // Record cuts this to 49 units, a length at which a name also matches longer ones that begin
  // with it. No folder of the tree begins that way, so the case must still fail.
  std::u16string long_name(60, u'x');
  const std::vector<Case> cases = {
      {"missing store", folder.Windows("nothing-here"), {Record(1)}, ERROR_FILE_NOT_FOUND},
      {"folder not in the store", LinuxPathToWindows(tree), {Record(0, u"Projects")}, ERROR_PATH_NOT_FOUND},
      {"category the store lacks", LinuxPathToWindows(tree), {Record(5)}, ERROR_PATH_NOT_FOUND},
      {"a folder holding no store", folder.Windows(""), {}, ERROR_INVALID_DATA},
      {"a long name not there", LinuxPathToWindows(tree), {Record(0, long_name)}, ERROR_PATH_NOT_FOUND},
  };
  // The cases share one target path, and each checks that it does not exist, so a failed call may
  // not leave a partial store file behind for the next.
  for (const Case& c : cases) {
    DWORD error = 0;
    EXPECT_FALSE(Backup(c.source, out, c.records, &error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_FALSE(fs::exists(folder / "out.store")) << c.what;
  }
}

TEST_F(MailKeepTest, ALongFolderNameIsMatchedByItsFirst49Units) {
  const std::string root = folder.MakeFolder("Mail");
  const std::string name(60, 'L');
  kestrun_test::WriteMbox(root + "/" + name, {MakeMessage("long", "l@example.org", "l")});
  kestrun_test::WriteMbox(root + "/Inbox", {MakeMessage("in", "i@example.org", "i")});
  auto catalog = Catalog(LinuxPathToWindows(root));
  // The folder on disk has 60 characters but the record has room for 49 and a NUL, so callers get
  // to know just the shortened name.
  ASSERT_EQ(catalog.count(name.substr(0, 49)), 1u) << "names are cut to 49 units";
  const std::string file = folder / "l.store";
  // Selects with the shortened name exactly as the catalog gave it, the way a caller would pass it
  // back.
  ASSERT_TRUE(Backup(LinuxPathToWindows(root), LinuxPathToWindows(file),
                     {Record(0, Utf8ToUtf16(name.substr(0, 49)))}));
  const std::string fresh = folder / "fresh";
  ASSERT_TRUE(Backup(LinuxPathToWindows(file), LinuxPathToWindows(fresh), {}));
  // The store file kept the full name: the folder comes back with all 60 characters, not with the
  // 49 used to select it.
  EXPECT_EQ(MboxSubjects(fresh + "/" + name), Subjects{"long"});
  EXPECT_FALSE(fs::exists(fresh + "/Inbox"));
}

TEST_F(MailKeepTest, DamagedOrHostileStoreFilesAreRefused) {
  const std::string tree = MakeMboxTree();
  const std::string good = folder / "good.store";
  // An intact file made from all five folders; the truncated case and the merge through a link
  // below both start from it.
  ASSERT_TRUE(Backup(LinuxPathToWindows(tree), LinuxPathToWindows(good), {}));
  EXPECT_EQ(Catalog(LinuxPathToWindows(good)).size(), 5u) << "no records take every folder";
  std::string bytes;
  {
    std::ifstream in(good, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // A manifest whose place climbs out of the store, made with tar itself.
  const std::string hostile_dir = folder.MakeFolder("hostile");
  std::ofstream(hostile_dir + "/manifest") << "kestrun-mail-store 1\nlayout mbox-tree\nfolder 1 ../escape Inbox\n";
  // The real tar writes this file, so it is well formed as an archive and differs from the "not an
  // archive" case.
  ASSERT_EQ(kestrun_test::RunProgram({"/bin/tar", "-cf", folder / "hostile.store", "-C", hostile_dir, "manifest"},
                                     "", nullptr), 0);
  struct Case {
    const char* what;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"not an archive", "store bytes"},
      {"cut short", bytes.substr(0, bytes.size() / 2)},
  };
  for (const Case& c : cases) {
    // Opening for output empties the file, so one case leaves nothing for the next, and the
    // temporary stream is closed at the end of the statement, before Catalog reads the file.
    std::ofstream(folder / "bad.store", std::ios::binary) << c.content;
    DWORD error = 0;
    EXPECT_TRUE(Catalog(folder.Windows("bad.store"), &error).empty()) << c.what;
    EXPECT_EQ(error, ERROR_INVALID_DATA) << c.what;
  }
  DWORD error = 0;
  EXPECT_TRUE(Catalog(folder.Windows("hostile.store"), &error).empty());
  EXPECT_EQ(error, ERROR_INVALID_DATA);
  EXPECT_FALSE(Backup(folder.Windows("hostile.store"), folder.Windows("target/inner"), {}, &error));
  // Taken from "target/inner", the place "../escape" would be "target/escape", so this is where a
  // file written outside the store would turn up.
  EXPECT_FALSE(fs::exists(folder / "target/escape"));

  // A folder of the target store that is a link is not written through.
  const std::string elsewhere = folder.MakeFolder("elsewhere");
  const std::string target = folder.MakeFolder("linked");
  kestrun_test::WriteMbox(target + "/Inbox", {});
  // The good file holds Archive/2024, which belongs in Archive.sbd, so the merge cannot finish
  // without meeting this link.
  fs::create_directory_symlink(elsewhere, target + "/Archive.sbd");
  error = 0;
  EXPECT_FALSE(Backup(folder.Windows("good.store"), LinuxPathToWindows(target), {}, &error));
  // 1921 is ERROR_CANT_RESOLVE_FILENAME, the code MakeFolder also gives for a link in place of a
  // folder.
  EXPECT_EQ(error, 1921u);
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(MailKeepTest, CollectionCopiesTheSpoolOnceAndLeavesItAsItWas) {
  const std::string spool = folder / "spool";
  std::string read_message = MakeMessage("read before", "r@example.org", "seen");
  // Put at the very front, the line is part of the header. Its 'R' makes WasRead return true, so
  // this message is the one that goes to cur/.
  read_message.insert(0, "Status: RO\n");
  kestrun_test::WriteMbox(spool, {MakeMessage("spooled one", "p1@example.org", "From the top\nbody"),
                                  read_message, MakeMessage("no id", "", "anonymous")});
  std::string before;
  {
    std::ifstream in(spool, std::ios::binary);
    before.assign(std::istreambuf_iterator<char>(in), {});
  }
  const char* old_mail = getenv("MAIL");
  // Copied because the setenv below may invalidate the pointer getenv returned; afterwards
  // old_mail serves just to tell whether the variable was set.
  const std::string saved = old_mail != nullptr ? old_mail : "";
  setenv("MAIL", spool.c_str(), 1);
  const std::string destination = folder.MakeFolder("dest");
  COutlookFacade facade;
  ASSERT_TRUE(facade.AutoCollectMessage(LinuxPathToWindows(destination).c_str()));
  const std::string collected = destination + "/Collected Mail";
  EXPECT_EQ(MaildirSubjects(collected), (Subjects{"spooled one", "read before", "no id"}));
  // One file in cur/ is the message with the Status line; the other two were unread and are in
  // new/, where the loop below looks at them.
  EXPECT_EQ(std::distance(fs::directory_iterator(collected + "/cur"), fs::directory_iterator()), 1);
  // The quoted body line is unquoted in the message file.
  for (const auto& e : fs::directory_iterator(collected + "/new")) {
    std::ifstream in(e.path(), std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(text.find("\n>From the top"), std::string::npos);
    // rfind with position 0 matches at the very start only, so "From " further down in the body
    // does not count.
    EXPECT_EQ(text.rfind("From ", 0), std::string::npos) << "no mbox separator line";
  }
  // New mail arrives; a second collection adds only that.
  kestrun_test::WriteMbox(spool + ".2", {MakeMessage("later", "p4@example.org", "x")});
  {
    std::ifstream extra(spool + ".2", std::ios::binary);
    // Appends, so the spool grows as it does when mail arrives and the bytes compared at the end
    // stay at its front.
    std::ofstream(spool, std::ios::binary | std::ios::app) << extra.rdbuf();
  }
  ASSERT_TRUE(facade.AutoCollectMessage(LinuxPathToWindows(destination).c_str()));
  // The three earlier messages are read from the spool again and passed over by the keys in their
  // file names. A second copy of one would make the multiset differ.
  EXPECT_EQ(MaildirSubjects(collected), (Subjects{"spooled one", "read before", "no id", "later"}));
  std::string after;
  {
    std::ifstream in(spool, std::ios::binary);
    after.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The spool has grown since `before` was read, so just its first before.size() bytes can be
  // compared.
  EXPECT_EQ(after.substr(0, before.size()), before) << "the spool is not changed";
  EXPECT_FALSE(fs::exists(spool + ".lock"));
  // No spool: nothing to collect.
  setenv("MAIL", (folder / "no-spool").c_str(), 1);
  // A missing mailbox counts as success, not as an error.
  EXPECT_TRUE(facade.AutoCollectMessage(LinuxPathToWindows(destination).c_str()));
  // A variable that was not set before is removed rather than set to an empty value, so later
  // tests in this process see the environment as it was.
  if (old_mail != nullptr) setenv("MAIL", saved.c_str(), 1); else unsetenv("MAIL");
}
