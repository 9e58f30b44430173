// Mail stores through whole jobs: chosen folders of a Maildir++ store (made
// by mblaze) and of a Thunderbird-layout mbox tree backed up under the
// stores' own paths, restored into an empty place and merged back into the
// live stores; stores that do not exist, and collection from a spool.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "tests/restore/restore_fixture.h"
#include "tests/support/mail_fixture.h"

namespace fs = std::filesystem;
using kestrun_test::MaildirSubjects;
using kestrun_test::MakeMessage;
using kestrun_test::MboxSubjects;
using Subjects = std::multiset<std::string>;

namespace {

bool LogHas(const std::vector<LogRow>& rows, const std::u16string& message, int32_t code, int32_t level) {
  for (const LogRow& row : rows) {
    if (row.msg == message && row.error_code == code && row.level == level) return true;
  }
  return false;
}

// Names and paths go in without XML escaping, so callers must pass none with quotes or ampersands.
// An empty folder list leaves a store without items.
std::string PstXml(const std::string& store, const std::vector<std::pair<std::string, int>>& folders) {
  std::string xml = "        <pst path=\"" + Utf8(WindowsForm(store)) + "\">";
  for (const auto& [name, type] : folders) {
    xml += "<item name=\"" + name + "\" type=\"" + std::to_string(type) + "\"/>";
  }
  return xml + "</pst>\n";
}

// SetUp builds both stores below the source folder; a test then describes its mail in host XML and
// runs the job through BackupMail. Drafts and Trash exist but are left out of Outlook's list, so a
// test can tell a chosen folder from one merely present.
struct MailJobTest : RestoreFixture {
  std::string maildir, tree;

  void SetUp() override {
    // Without mblaze the test is skipped here, before any store is written.
    if (!kestrun_test::HaveMblaze()) GTEST_SKIP() << "mblaze is not installed";
    maildir = source / "Maildir";
    kestrun_test::MakeMaildir(maildir);
    // Maildir++ keeps subfolders as dot folders directly below the store, hence .Sent and .Drafts.
    for (const char* sub : {"/.Sent", "/.Drafts"}) kestrun_test::MakeMaildir(maildir + sub);
    kestrun_test::Deliver(maildir, MakeMessage("md in 1", "m1@example.org", "one"), false);
    kestrun_test::Deliver(maildir, MakeMessage("md in 2", "m2@example.org", "two"), true);
    kestrun_test::Deliver(maildir, MakeMessage("md in 3", "m3@example.org", "three"), true);
    kestrun_test::Deliver(maildir + "/.Sent", MakeMessage("md sent", "ms@example.org", "s"), true);
    kestrun_test::Deliver(maildir + "/.Drafts", MakeMessage("md draft", "md@example.org", "d"), false);

    tree = source / "Local Folders";
    fs::create_directories(tree);
    // A body line that begins with "From " would start a new message in an mbox unless it is
    // quoted; the later checks of the Inbox subjects show that this stays one message.
    kestrun_test::WriteMbox(tree + "/Inbox", {MakeMessage("tb in 1", "t1@example.org", "From me\n"),
                                              MakeMessage("tb in 2", "t2@example.org", "2"),
                                              MakeMessage("tb in 3", "t3@example.org", "3")});
    kestrun_test::WriteMbox(tree + "/Sent", {MakeMessage("tb sent", "ts@example.org", "s")});
    kestrun_test::WriteMbox(tree + "/Trash", {MakeMessage("tb trash", "tt@example.org", "t")});
  }

  int32_t BackupMail(int32_t id, const std::string& host_xml) {
    JobOptions job;
    job.destination = destination.path();
    job.compress = true;
    job.host_xml = host_xml;
    host.WriteJob(id, job);
    RecordingCallback calls;
    // Returns the job's result instead of asserting it, as one test expects a failure.
    return RunBackupJob(id, calls);
  }
  std::string Outlook() const {
    return "      <outlook>\n" + PstXml(maildir, {{"Inbox", 1}, {"", 3}}) +
           PstXml(tree, {{"Inbox", 1}, {"Sent", 3}}) + "      </outlook>\n";
  }
};

}  // namespace

TEST_F(MailJobTest, ChosenFoldersAreStoredUnderTheStorePathsAndMergedBack) {
  ASSERT_EQ(BackupMail(1, Outlook()), 0);
  EXPECT_FALSE(Exists(host.path() + "/temp/temp_outlook.pst")) << "each temporary file is deleted";
  std::list<BKCatalogEntry> rows = Selection();
  std::set<std::u16string> stores;
  for (const BKCatalogEntry& row : rows) {
    // A store is one file row even when it is a folder on disk, as a Maildir is; the message files
    // inside it do not appear as rows. The set below therefore holds exactly two paths.
    if (row.type == kEntryTypeFile) {
      EXPECT_EQ(row.source_type, 1);
      stores.insert(row.path);
    }
  }
  EXPECT_EQ(stores, (std::set<std::u16string>{WindowsForm(maildir), WindowsForm(tree)}));

  // Into an empty place: stores a mail program reads, with the chosen
  // folders only.
  RestoreHost calls;
  ASSERT_EQ(Restore(restored.path(), 0, rows, calls), 0);
  EXPECT_EQ(calls.Count(1, 2), 0) << "nothing is reported skipped, the stores' parent folder neither";
  const std::string md = SourceBelow(restored.path()) + "/Maildir";
  const std::string tb = SourceBelow(restored.path()) + "/Local Folders";
  EXPECT_EQ(MaildirSubjects(md), (Subjects{"md in 1", "md in 2", "md in 3"}));
  EXPECT_EQ(MaildirSubjects(md + "/.Sent"), Subjects{"md sent"});
  EXPECT_FALSE(fs::exists(md + "/.Drafts"));
  std::string listed;
  ASSERT_EQ(kestrun_test::RunProgram({"/usr/bin/mlist", md, md + "/.Sent"}, "", &listed), 0);
  // mlist prints one line per message: three from the inbox and one from .Sent.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 4);
  EXPECT_EQ(MboxSubjects(tb + "/Inbox"), (Subjects{"tb in 1", "tb in 2", "tb in 3"}));
  EXPECT_EQ(MboxSubjects(tb + "/Sent"), Subjects{"tb sent"});
  EXPECT_FALSE(fs::exists(tb + "/Trash"));
  EXPECT_FALSE(Exists(host.path() + "/temp/Maildir"));
  EXPECT_FALSE(Exists(host.path() + "/temp/Local Folders"));

  // Into the live stores after two deletions and one new message each.
  int deleted = 0;
  // Which two messages go depends on directory order, so the checks rest on none in particular:
  // whichever are missing must come back. The counter spans both folders, so two go in all.
  for (const char* sub : {"/cur", "/new"}) {
    for (const auto& entry : fs::directory_iterator(maildir + sub)) {
      if (deleted < 2) fs::remove(entry.path()), ++deleted;
    }
  }
  kestrun_test::Deliver(maildir, MakeMessage("md new", "mn@example.org", "n"), false);
  // Rewriting the Inbox without messages 1 and 3 stands for the two deletions. Message 2 is in
  // both store and backup, and the multiset would show it twice if the merge added it again.
  kestrun_test::WriteMbox(tree + "/Inbox", {MakeMessage("tb in 2", "t2@example.org", "2"),
                                            MakeMessage("tb new", "tn@example.org", "n")});
  RestoreHost again;
  // This restore goes to the rows' own paths, so it has to merge with stores that changed since
  // the backup.
  ASSERT_EQ(Restore("", 0, rows, again), 0);
  EXPECT_EQ(MaildirSubjects(maildir), (Subjects{"md in 1", "md in 2", "md in 3", "md new"}));
  EXPECT_EQ(MaildirSubjects(maildir + "/.Drafts"), Subjects{"md draft"}) << "untouched";
  EXPECT_EQ(MboxSubjects(tree + "/Inbox"), (Subjects{"tb in 1", "tb in 2", "tb in 3", "tb new"}));
  EXPECT_EQ(MboxSubjects(tree + "/Trash"), Subjects{"tb trash"});
}

TEST_F(MailJobTest, AStoreThatDoesNotExistEndsTheJob) {
  const std::string missing = source / "no-such-store";
  // The missing store is listed before one that exists, and the job still ends with the error of
  // the first.
  const std::string xml = "      <outlook>\n" + PstXml(missing, {{"Inbox", 1}}) + PstXml(tree, {}) +
                          "      </outlook>\n";
  EXPECT_EQ(BackupMail(2, xml), 2);
  std::vector<LogRow> log = ReadLogRows(host.LogPath());
  EXPECT_TRUE(LogHas(log, u"Backup pst file failed.", 2, 3));
  EXPECT_EQ(log.back().msg, u"Job (id = 2) end.");
  EXPECT_EQ(log.back().error_code, 2);
}

TEST_F(MailJobTest, CollectionCopiesTheSpoolIntoTheDestination) {
  const std::string spool = source / "spool";
  kestrun_test::WriteMbox(spool, {MakeMessage("spooled", "sp@example.org", "x"),
                                  MakeMessage("spooled 2", "sp2@example.org", "y")});
  const char* old_mail = getenv("MAIL");
  // The text is copied because setenv may overwrite or free what getenv pointed to.
  const std::string saved = old_mail != nullptr ? old_mail : "";
  setenv("MAIL", spool.c_str(), 1);
  const int32_t result = BackupMail(3, "      <email><email_type type=\"0\"/></email>\n");
  // Put back before the first ASSERT, which could leave the test early and pass the changed
  // variable on to later tests. A variable that was unset is unset again, not left empty.
  if (old_mail != nullptr) setenv("MAIL", saved.c_str(), 1); else unsetenv("MAIL");
  ASSERT_EQ(result, 0);
  EXPECT_EQ(MaildirSubjects(destination / "Collected Mail"), (Subjects{"spooled", "spooled 2"}));
  for (const BKCatalogEntry& row : Selection()) EXPECT_NE(row.type, kEntryTypeFile) << "not part of the set";
}
