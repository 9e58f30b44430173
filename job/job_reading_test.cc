/*
 * Feeds small XML job files through JobFileReader and checks the JobDefinition fields they lead
 * to. ReadOptions, ReadSources and Destination start from a fresh definition, so nothing carries
 * over between their cases; tests that call a reading function directly work on job_ as it stands.
 * Device detection and the type search are replaced by lambdas in steps_, which record their calls
 * or return fixed drives and results. Passwords are sealed at run time under the fixture's key
 * account, because text sealed for another account does not open.
 */
#include "job/job_reading.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "job/job_test_support.h"
#include "job/protected_text.h"
#include "platform/text.h"

namespace {

using Paths = std::list<std::u16string>;

class JobReadingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.ok()); }
  // Loads `xml` as the job file; false when it does not load.
  bool Load(const std::string& xml) {
    WriteBytes(folder_.Linux("Jobs/1.xml"), xml);
    return reader_.Load(JobPath());
  }
  std::u16string JobPath() const { return folder_.Windows("Jobs/1.xml"); }
  // A fresh definition read from `xml` through the root's options.
  int32_t ReadOptions(const std::string& xml) {
    job_ = JobDefinition();
    // ReadJobOptions returns 0 or 8201, so -1 can only mean that the XML itself did not load.
    if (!Load(xml)) return -1;
    return ReadJobOptions(reader_, JobPath(), log_.Sink(), &job_);
  }
  int32_t ReadSources(const std::string& xml) {
    job_ = JobDefinition();
    if (!Load(xml)) return -1;
    // The temporary folder doubles as the host folder, which is why TypeSearchNodes writes its
    // IOrvane.ini there.
    return ReadJobSources(reader_, folder_.Windows(), steps_, log_.Sink(), &job_);
  }
  std::u16string Destination(const std::string& xml) {
    job_ = JobDefinition();
    // A value no job file here supplies, so a test can tell a folder that was left alone from one
    // that was set to empty.
    std::u16string folder = u"unset";
    if (Load(xml)) ReadDestination(reader_, &folder, nullptr, &job_);
    return folder;
  }
  // The indexes of the drive flags that are set, in ascending order, so expected lists must be
  // ascending as well.
  std::vector<int> SetDriveFlags() const {
    std::vector<int> set;
    for (int i = 0; i < kJobDriveFlagCount; ++i) {
      if (job_.m_JobDriveFlags[i]) set.push_back(i);
    }
    return set;
  }

  TempFolder folder_;
  // Built from folder_, so it has to be declared after it: members are initialised in the order of
  // their declaration.
  ScopedKeyAccount account_{folder_};
  JobFileReader reader_;
  JobDefinition job_;
  LogRecorder log_;
  // Both steps are empty until a test sets them. ReadHost then detects no drives and skips the
  // type search, which counts as success.
  HostReadingSteps steps_;
};

TEST_F(JobReadingTest, RootOptions) {
  const std::string pw = Utf16ToUtf8(SealedText(u"secret"));
  // An empty sealed text would turn the password cases into cases without a password, so the test
  // stops here instead of failing in each of them.
  ASSERT_FALSE(pw.empty());
  const struct {
    const char* what;
    std::string attributes;
    int32_t run_number;
    uint32_t compression;
    uint16_t encrypted;
    uint16_t key_size;
  } cases[] = {
      {"nothing given", "", 1, 0, 0, 0},
      {"backup_count 7", "backup_count='7'", 8, 0, 0, 0},
      {"backup_count that does not parse", "backup_count='seven'", 1, 0, 0, 0},
      {"compression", "compression='1'", 1, 49414, 0, 0},
      {"compression 'yes' is not a number", "compression='yes'", 1, 0, 0, 0},
      {"key_size 512 with a password", "key_size='512' password='" + pw + "'", 1, 0, 1, 128},
      {"key_size 192 with a password", "key_size='192' password='" + pw + "'", 1, 0, 1, 192},
      {"key_size 256 with a password", "key_size='256' password='" + pw + "'", 1, 0, 1, 256},
      {"no key_size with a password", "password='" + pw + "'", 1, 0, 1, 128},
      {"key_size 256 without a password", "key_size='256'", 1, 0, 0, 0},
      {"empty password attribute", "key_size='256' password=''", 1, 0, 0, 0},
  };
  // The rows are not cleared between cases, so the single check after the loop covers them all. A
  // count or compression value that is no number reads as 0 and logs nothing.
  for (const auto& c : cases) {
    ASSERT_EQ(ReadOptions("<job_def " + c.attributes + "/>"), 0) << c.what;
    EXPECT_EQ(job_.m_nRunNumber, c.run_number) << c.what;
    EXPECT_EQ(job_.m_dwCompression, c.compression) << c.what;
    EXPECT_EQ(job_.m_wEncrypted, c.encrypted) << c.what;
    EXPECT_EQ(job_.m_dwEncrypted, c.encrypted) << c.what;
    EXPECT_EQ(job_.m_wKeySize, c.key_size) << c.what;
    EXPECT_EQ(job_.m_strPassword, c.encrypted ? u"secret" : u"") << c.what;
  }
  EXPECT_TRUE(log_.rows.empty());

  // The alert is stored as a flag, so battery_alert='-1' gives 1, while free_space_alert_size
  // keeps its number.
  ASSERT_EQ(ReadOptions("<job_def compare='1' battery_alert='-1' Hint='my cat' free_space_alert_size='3'/>"), 0);
  EXPECT_EQ(job_.m_bCompare, 1);
  EXPECT_EQ(job_.m_dwBatteryAlert, 1u);
  EXPECT_EQ(job_.m_strPasswordHint, u"my cat");
  EXPECT_EQ(job_.m_dwlFreeSpaceAlert, 3u);
}

TEST_F(JobReadingTest, UnreadableJobPasswordEndsWith8201) {
  // The inner account goes out of scope when the lambda returns, so the text is sealed under it
  // but read after it is gone.
  const std::string other_account = [&] {
    ScopedKeyAccount other(folder_, "other");
    return Utf16ToUtf8(SealedText(u"theirs"));
  }();
  // The first two passwords fail in the Base64 decoding and the last two in the unsealing, which
  // gives two different results in the row but the same return value.
  const struct {
    const char* what;
    std::string password;
    HRESULT result;
  } cases[] = {
      {"not Base64", "not base64!", kBadBase64Result},
      {"only padding", "====", kBadBase64Result},
      {"Base64 of no blob", "aGVsbG8gd29ybGQ=", static_cast<HRESULT>(0x8007000Du)},
      {"sealed for another account", other_account, static_cast<HRESULT>(0x8007000Du)},
  };
  for (const auto& c : cases) {
    log_.rows.clear();
    EXPECT_EQ(ReadOptions("<job_def key_size='256' password='" + c.password + "'/>"), 8201) << c.what;
    ASSERT_EQ(log_.rows.size(), 1u) << c.what;
    EXPECT_EQ(log_.rows[0], (LoggedRow{0, c.result, 0, 3, JobPath()})) << c.what;
    EXPECT_TRUE(job_.m_strPassword.empty()) << c.what;
    // The definition is fresh and the reading ends before the encryption fields are set, so
    // key_size='256' has no effect.
    EXPECT_EQ(job_.m_wEncrypted, 0) << c.what;
  }
}

TEST_F(JobReadingTest, DestinationKindAndFolder) {
  // A folder of "unset" means that no path was found below a destination. That differs from the
  // empty value, which does replace the folder and gets no backslash.
  const struct {
    const char* what;
    std::string xml;
    int32_t media_type;
    std::u16string folder;
  } cases[] = {
      {"agent in capitals", "<job_def><destination media_type='AGENT'/></job_def>", 7, u"unset"},
      {"unknown keyword", "<job_def><destination media_type='floppy'><path value='D:\\B'/></destination></job_def>",
       0, u"D:\\B\\"},
      {"no destination", "<job_def/>", 0, u"unset"},
      {"two paths: the second counts",
       "<job_def><destination media_type='external_disk'><path value='D:\\one'/><path value='E:\\two\\'/>"
       "</destination></job_def>",
       3, u"E:\\two\\"},
      {"a nested path counts",
       "<job_def><destination media_type='optical_disk'><a><b><path value='F:'/></b></a></destination></job_def>", 5,
       u"F:\\"},
      {"a nested destination is found",
       "<job_def><x><y><destination media_type='online_storage'><path value='\\\\nas\\share'/></destination>"
       "</y></x></job_def>",
       6, u"\\\\nas\\share\\"},
      {"an empty value stays empty", "<job_def><destination><path value=''/></destination></job_def>", 0, u""},
      {"a path outside destination does not count", "<job_def><path value='Z:\\'/><destination/></job_def>", 0,
       u"unset"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Destination(c.xml), c.folder) << c.what;
    // Destination has just refilled job_, so this has to come after the call above and belongs to
    // the same case.
    EXPECT_EQ(job_.m_nMediaType, c.media_type) << c.what;
  }

  // Every path's folder is handed over to be made, in order.
  ASSERT_TRUE(Load("<job_def><destination><path value='D:\\one'/><path value='E:\\two'/></destination></job_def>"));
  std::vector<std::u16string> made;
  std::u16string folder;
  // Both folders arrive with their backslash already added, although only the last one stays in
  // `folder`.
  ReadDestination(reader_, &folder, [&](const std::u16string& f) { made.push_back(f); }, &job_);
  EXPECT_EQ(made, (std::vector<std::u16string>{u"D:\\one\\", u"E:\\two\\"}));
}

TEST_F(JobReadingTest, JobDriveFlags) {
  // The cases sit on both sides of the limits: 'a' gives 1 and ']' 29, while '@' gives 0 and '^'
  // 30, which set nothing. '1' falls below the range and 'ä', outside ASCII, far above it.
  const struct {
    std::u16string path;
    std::vector<int> flags;
  } cases[] = {
      {u"d:\\data", {4}},    {u"D:\\data", {4}},  {u"a", {1}},         {u"]x", {29}},
      {u"\\\\server\\share", {28}}, {u"^x", {}}, {u"@x", {}},         {u"1:\\x", {}},
      {u"", {}},             {u"ä:\\x", {}},      {u"z:", {26}},
  };
  for (const auto& c : cases) {
    job_ = JobDefinition();
    MarkJobDrive(c.path, &job_);
    EXPECT_EQ(SetDriveFlags(), c.flags) << Utf16ToUtf8(c.path);
  }

  // Nodes and the destination path mark their drives.
  ASSERT_EQ(ReadSources("<job_def><source><host><filesystem><node path='c:\\a'/><node path='\\\\srv\\s'/>"
                        "</filesystem></host></source><destination><path value='e:\\b'/></destination></job_def>"),
            0);
  std::u16string folder;
  // ReadSources started job_ afresh and this call adds to it, so the flags of both remain: c gives
  // 3, e gives 5 and the UNC node 28.
  ReadDestination(reader_, &folder, nullptr, &job_);
  EXPECT_EQ(SetDriveFlags(), (std::vector<int>{3, 5, 28}));
}

TEST_F(JobReadingTest, DevicesFoldersAndTheirDrives) {
  int detections = 0;
  steps_.detect_drives = [&] {
    ++detections;
    // Pen drives are kind 1; kind 4, the number of the keyword, is a music player.
    return std::vector<DetectedDrive>{{u'f', 1}, {u'G', 4}, {u'H', 1}};
  };
  std::vector<std::u16string> searched;
  steps_.collect_search_files = [&](const std::u16string& path) {
    searched.push_back(path);
    return 0;
  };
  // "PEN_DRIVE" matches in capitals and "walkman" selects nothing. Drives F and H enter the map,
  // so the nodes on them are dropped whatever their case; G is kind 4, stays out of the map and is
  // not selected.
  ASSERT_EQ(ReadSources(R"(<job_def><source><host>
      <removable><item type="PEN_DRIVE"/><item type="pen_drive"/><item type="walkman"/></removable>
      <filesystem>
        <node path="C:\docs"/>
        <node path="F:\on the stick"/>
        <node path="h:\also on a stick"/>
        <node path="f:\stick search"><ext type="doc"/></node>
      </filesystem></host></source></job_def>)"),
            0);
  EXPECT_EQ(detections, 1);
  // Two items of the same type add the drives twice; the letter is kept as detected.
  EXPECT_EQ(job_.m_SelectedPaths, (Paths{u"f:", u"H:", u"f:", u"H:", u"C:\\docs"}));
  EXPECT_EQ(job_.m_RemovableDrives, (std::map<char16_t, int32_t>{{u'F', 0}, {u'H', 0}}));
  EXPECT_TRUE(searched.empty());  // the search of a node on a device drive is skipped

  // Without removable items nothing is detected, and the map starts empty for each host.
  ASSERT_EQ(ReadSources("<job_def><source><host><filesystem><node path='F:\\x'/></filesystem></host></source>"
                        "</job_def>"),
            0);
  // The counter is not reset between the two reads, so 1 means that the second read made no
  // detection.
  EXPECT_EQ(detections, 1);
  EXPECT_EQ(job_.m_SelectedPaths, (Paths{u"F:\\x"}));
}

TEST_F(JobReadingTest, EachDeviceKeywordSelectsItsKindOfDevice) {
  struct Case {
    const char* keyword;
    int32_t kind;
  } cases[] = {{"ipod", 2}, {"digital_camera", 100}, {"psp_player", 3}, {"pen_drive", 1}, {"mp3_player", 4}};
  steps_.detect_drives = [] {
    // One drive for each kind a keyword can select, plus kinds 0 and 5, which must never turn up.
    // A mapping that selected too much would add a second path.
    return std::vector<DetectedDrive>{{u'E', 1}, {u'F', 2}, {u'G', 3}, {u'H', 4}, {u'I', 5}, {u'J', 100}, {u'K', 0}};
  };
  // Indexed by kind from 1 to 4, with element 0 as a filler; kind 100 lies outside the array and
  // is handled apart. For "ipod" the kind is 2, so F is expected, where the keyword's own number 1
  // would lead to E.
  const char16_t letter_of_kind[] = {0, u'E', u'F', u'G', u'H'};
  for (const Case& c : cases) {
    ASSERT_EQ(ReadSources(std::string("<job_def><source><host><removable><item type='") + c.keyword +
                          "'/></removable></host></source></job_def>"),
              0);
    char16_t letter = c.kind == 100 ? u'J' : letter_of_kind[c.kind];
    EXPECT_EQ(job_.m_SelectedPaths, (Paths{std::u16string(1, letter) + u":"})) << c.keyword;
  }
}

TEST_F(JobReadingTest, TypeSearchNodes) {
  // Has to be in place before the sources are read, as the two known types are expected to come
  // back with the patterns listed here.
  WriteBytes(folder_.Linux("IOrvane.ini"), "[SEARCHTYPE]\ndoc=*.doc,*.txt\nmusic=*.mp3\n");
  std::vector<std::pair<std::u16string, std::vector<std::u16string>>> searches;
  steps_.collect_search_files = [&](const std::u16string& path) {
    // Copies the extension list at the moment of the call, because the next node clears it and
    // fills it again.
    searches.emplace_back(path, job_.m_IncludeExtensions);
    return 0;
  };
  ASSERT_EQ(ReadSources(R"(<job_def><source><host><filesystem>
      <node path="C:\one"><ext type="doc"/><ext type="unknown"/></node>
      <node path="C:\two"><ext type="music"/></node>
      </filesystem></host></source></job_def>)"),
            0);
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_EQ(searches[0].first, u"C:\\one");
  EXPECT_EQ(searches[0].second, (std::vector<std::u16string>{u"*.doc", u"*.txt"}));
  EXPECT_EQ(searches[1].first, u"C:\\two");
  EXPECT_EQ(searches[1].second, (std::vector<std::u16string>{u"*.mp3"}));  // replaced, not added to
  // A node with ext elements does not select its own path. What the search finds is the step's to
  // add, and this one adds nothing.
  EXPECT_TRUE(job_.m_SelectedPaths.empty());
  EXPECT_EQ(job_.m_SkippedFolders.size(), 3u);
  // One row for each ext element in document order: doc, unknown, music. The second belongs to the
  // type the ini file does not have, hence its empty brackets.
  ASSERT_EQ(log_.rows.size(), 3u);
  EXPECT_EQ(log_.rows[1].message, u"unknown:()\r\n");

  // A cancelled search ends the reading with its result.
  steps_.collect_search_files = [&](const std::u16string&) { return 97; };
  EXPECT_EQ(ReadSources(R"(<job_def><source><host><filesystem><node path="C:\one"><ext type="doc"/></node>
      <node path="C:\later"/></filesystem></host></source></job_def>)"),
            97);
  EXPECT_TRUE(job_.m_SelectedPaths.empty());
}

TEST_F(JobReadingTest, ExcludesOfEveryHostAreKeptInOrder) {
  // Six exclude elements, of which three are kept: two are empty and the last one stands outside
  // filesystem, so it is not read. The second host's exclude follows those of the first.
  ASSERT_EQ(ReadSources(R"(<job_def><source>
      <host><filesystem><node path="C:\one"/><exclude pattern="*.tmp"/>
        <exclude if_present="CACHEDIR.TAG"/><exclude/><exclude pattern=""/></filesystem></host>
      <host><filesystem><exclude pattern="/build/**"/></filesystem><exclude pattern="not-below-filesystem"/></host>
      </source></job_def>)"),
            0);
  ASSERT_EQ(job_.m_Excludes.size(), 3u);  // empty ones select nothing and are dropped
  EXPECT_EQ(job_.m_Excludes[0].m_strPattern, u"*.tmp");
  EXPECT_EQ(job_.m_Excludes[1].m_strIfPresent, u"CACHEDIR.TAG");
  // Either attribute alone is enough to keep an entry; the other one stays empty.
  EXPECT_TRUE(job_.m_Excludes[1].m_strPattern.empty());
  EXPECT_EQ(job_.m_Excludes[2].m_strPattern, u"/build/**");
  EXPECT_EQ(job_.m_SelectedPaths, (std::list<std::u16string>{u"C:\\one"}));
}

TEST_F(JobReadingTest, OneFileSystemIsReadFromTheFilesystemOfAnyHost) {
  struct Case {
    const char* hosts;
    bool expected;
  };
  // With two hosts the flag stands on the second, so reading the first host alone would miss it.
  // In the last case it stands on the host and on a node outside filesystem, and neither counts.
  const Case cases[] = {
      {R"(<host><filesystem><node path="C:\one"/></filesystem></host>)", false},
      {R"(<host><filesystem one_file_system="1"><node path="C:\one"/></filesystem></host>)", true},
      {R"(<host><filesystem one_file_system="0"><node path="C:\one"/></filesystem></host>)", false},
      {R"(<host><filesystem one_file_system="yes"/></host>)", false},  // not a number: off
      {R"(<host><filesystem/></host><host><filesystem one_file_system="1"/></host>)", true},
      {R"(<host one_file_system="1"><filesystem/><node one_file_system="1"/></host>)", false},  // wrong element
  };
  for (const Case& c : cases) {
    ASSERT_EQ(ReadSources(std::string("<job_def><source>") + c.hosts + "</source></job_def>"), 0) << c.hosts;
    EXPECT_EQ(job_.m_bOneFileSystem, c.expected) << c.hosts;
  }
  // Reading the flag takes nothing else out of the selection.
  EXPECT_EQ(ReadSources(R"(<job_def><source><host><filesystem one_file_system="1"><node path="C:\one"/>
      <exclude pattern="*.tmp"/></filesystem></host></source></job_def>)"),
            0);
  EXPECT_EQ(job_.m_SelectedPaths, (std::list<std::u16string>{u"C:\\one"}));
  EXPECT_EQ(job_.m_Excludes.size(), 1u);
}

TEST_F(JobReadingTest, MailStoresAndHostOptions) {
  // Longer than the limit of 49 units, so the name must come back cut to 49. The same folder has
  // type='x', which is no number and reads as 0.
  const std::string long_name(60, 'n');
  ASSERT_EQ(ReadSources("<job_def><source><host><outlook>"
                        "<pst path='C:\\mail\\a.pst'><item name='Inbox' type='1'/><item name='" + long_name +
                        "' type='x'/></pst><pst path='C:\\mail\\b.pst'/></outlook>"
                        "<email><email_type type='3'/><email_type type='0'/></email>"
                        "<bookmark><book_mark_type type='1'/></bookmark>"
                        "<windowssetting><windows_setting_type type='0'/><windows_setting_type type='1'/>"
                        "</windowssetting></host></source></job_def>"),
            0);
  ASSERT_EQ(job_.m_MailItems.size(), 2u);
  const JobMailItem& first = job_.m_MailItems.front();
  EXPECT_EQ(first.m_strStorePath, u"C:\\mail\\a.pst");
  ASSERT_EQ(first.m_Folders.size(), 2u);
  EXPECT_EQ(first.m_Folders[0].m_nType, 1);
  EXPECT_EQ(first.m_Folders[0].m_strName, u"Inbox");
  EXPECT_EQ(first.m_Folders[1].m_nType, 0);
  EXPECT_EQ(first.m_Folders[1].m_strName, std::u16string(49, u'n'));
  EXPECT_TRUE(job_.m_MailItems.back().m_Folders.empty());
  // Type 3 comes first and is ignored, type 0 after it sets the flag. This and the flags below
  // need an edition other than 2, since ReadHost skips these parts there.
  EXPECT_EQ(job_.m_dwCollectMail, 1u);
  EXPECT_EQ(job_.m_dwBookmarkFlags[0], 0u);
  EXPECT_EQ(job_.m_dwBookmarkFlags[1], 1u);
  EXPECT_EQ(job_.m_dwSettingsFlags[0], 1u);
  EXPECT_EQ(job_.m_dwSettingsFlags[1], 1u);

  // A fresh definition with type 2 alone shows that the flag depends on the type and not on the
  // presence of an email element.
  ASSERT_EQ(ReadSources("<job_def><source><host><email><email_type type='2'/></email></host></source></job_def>"), 0);
  EXPECT_EQ(job_.m_dwCollectMail, 0u);
}

TEST_F(JobReadingTest, AgentAndDiscAttributes) {
  const std::string pw = Utf16ToUtf8(SealedText(u"agent secret"));
  ASSERT_TRUE(Load("<job_def><destination media_type='agent' host='box' ip='10.0.0.2' user='ann' password='" + pw +
                   "'/><optical_disk speed='8' name='Photos'/></job_def>"));
  ReadAgentDestination(reader_, &job_);
  ReadOpticalDisk(reader_, &job_);
  EXPECT_EQ(job_.m_strAgentHost, u"box");
  EXPECT_EQ(job_.m_strAgentAddress, u"10.0.0.2");
  EXPECT_EQ(job_.m_strAgentUser, u"ann");
  EXPECT_EQ(job_.m_strAgentPassword, u"agent secret");
  EXPECT_EQ(job_.m_strDiscLabel, u"Photos");
  EXPECT_EQ(job_.m_nWriteSpeed, 8);

  // An agent password that cannot be read is empty; an empty label is the default one.
  ASSERT_TRUE(Load("<job_def><destination password='garbage!'/><optical_disk name=''/></job_def>"));
  // job_ still holds the values of the first read, so the checks below also show that the old
  // password, label and speed are overwritten and not kept.
  ReadAgentDestination(reader_, &job_);
  ReadOpticalDisk(reader_, &job_);
  EXPECT_EQ(job_.m_strAgentPassword, u"");
  EXPECT_EQ(job_.m_strDiscLabel, u"IOrvane");
  EXPECT_EQ(job_.m_nWriteSpeed, 0);

  // Set by hand because ReadJobOptions does not run in this test; the number goes into the
  // container name but not into the catalog name.
  job_.m_nRunNumber = 8;
  FormJobFileNames(u"File and Folder Backup", &job_);
  EXPECT_EQ(job_.m_strContainerFileName, u"File and Folder Backup_8.KBF");
  EXPECT_EQ(job_.m_strCatalogFileName, u"File and Folder Backup.CAL");
}

}  // namespace
