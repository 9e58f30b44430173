/*
 * Drives JobFileReader with real files in a temporary folder and checks what it refuses, which
 * HRESULT it reports and how it reads what it accepts. The fixture writes under the Linux form of
 * a path and loads through the Windows form, so path translation is exercised as well. Several
 * tests load again and again with one reader, which also shows that a load leaves nothing behind
 * from the one before.
 */
#include "job/job_file_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "job/job_test_support.h"
#include "job/protected_text.h"
#include "platform/text.h"

namespace {

// Each value is 0x8007 followed by the Win32 error in hexadecimal: 2, 13, 223 (0xDF) and 5.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070002u);
constexpr HRESULT kInvalidData = static_cast<HRESULT>(0x8007000Du);
constexpr HRESULT kTooLarge = static_cast<HRESULT>(0x800700DFu);
constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005u);

class JobFileReaderTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes the test framework skip the test body, so no test runs without
  // its folder.
  void SetUp() override { ASSERT_TRUE(folder_.ok()); }
  // Writes `bytes` as the job file and loads it.
  bool LoadBytes(const std::string& bytes) {
    WriteBytes(folder_.Linux("1.xml"), bytes);
    // The outcome is returned rather than asserted because the tests need both successful and
    // failing loads.
    return reader_.Load(folder_.Windows("1.xml"));
  }
  TempFolder folder_;
  JobFileReader reader_;
};

// Entities that expand a billion-fold.
std::string EntityBomb() {
  // e0 is three characters and each further level repeats the one before ten times, so e9 stands
  // for 3 * 10^9 characters although the document itself stays below one kilobyte.
  std::string doc = "<!DOCTYPE j [<!ENTITY e0 'lol'>";
  for (int i = 1; i <= 9; ++i) {
    doc += "<!ENTITY e" + std::to_string(i) + " '";
    for (int k = 0; k < 10; ++k) doc += "&e" + std::to_string(i - 1) + ";";
    doc += "'>";
  }
  return doc + "]><job_def name='&e9;'/>";
}

TEST_F(JobFileReaderTest, BadJobFilesDoNotLoad) {
  // The bytes are a std::string because UTF-16 text contains zero bytes, which would end a C
  // string. The cut UTF-16 row keeps 11 bytes: the byte-order mark, four whole units and half of a
  // fifth.
  const struct {
    const char* what;
    std::string bytes;
    HRESULT result;
  } cases[] = {
      {"empty", "", kInvalidData},
      {"only white space", " \n\t", kInvalidData},
      {"not well-formed", "<job_def><source></job_def>", kInvalidData},
      {"two roots", "<job_def/><job_def/>", kInvalidData},
      {"duplicate attribute", "<job_def a='1' a='2'/>", kInvalidData},
      {"text only", "backup_count=7", kInvalidData},
      {"invalid UTF-8", "<?xml version='1.0' encoding='utf-8'?><job_def name='caf\xE9'/>", kInvalidData},
      {"undeclared Latin-1", "<job_def name='caf\xE9'/>", kInvalidData},
      {"unknown encoding", "<?xml version='1.0' encoding='no-such-set'?><job_def/>", kInvalidData},
      {"UTF-16 declared in UTF-8 bytes", "<?xml version='1.0' encoding='UTF-16'?><job_def/>", kInvalidData},
      {"cut UTF-16", Utf16LeWithBom("<job_def name='x'/>").substr(0, 11), kInvalidData},
      {"external entity", "<!DOCTYPE j [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><job_def name='&x;'/>",
       kInvalidData},
      {"entity expansion bomb", EntityBomb(), kInvalidData},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(LoadBytes(c.bytes)) << c.what;
    EXPECT_EQ(reader_.LastResult(), c.result) << c.what;
    // A refused document must not leave a root behind, neither its own nor that of an earlier
    // load.
    EXPECT_FALSE(reader_.Root().exists()) << c.what;
  }

  // An external parameter entity is not fetched either, so what it would
  // declare stays undeclared.
  WriteBytes(folder_.Linux("secret.dtd"), "<!ENTITY leak 'SECRET'>");
  EXPECT_FALSE(LoadBytes("<!DOCTYPE j [<!ENTITY % ext SYSTEM '" + folder_.Linux("secret.dtd") +
                         "'> %ext;]><job_def name='&leak;'/>"));
  EXPECT_EQ(reader_.LastResult(), kInvalidData);

  EXPECT_FALSE(reader_.Load(folder_.Windows("missing.xml")));
  EXPECT_EQ(reader_.LastResult(), kNotFound);
  // The path is the folder itself, which exists but is not a regular file, so the error is access
  // denied rather than not found.
  EXPECT_FALSE(reader_.Load(folder_.Windows()));
  EXPECT_EQ(reader_.LastResult(), kAccessDenied);
  // Nothing ever writes to this pipe, so an ordinary blocking open for reading would hang the
  // test. Mode 0600 lets the owner read it, which leaves the file type as the reason for the
  // refusal.
  ASSERT_EQ(mkfifo(folder_.Linux("fifo.xml").c_str(), 0600), 0);
  EXPECT_FALSE(reader_.Load(folder_.Windows("fifo.xml")));  // and does not block
  EXPECT_EQ(reader_.LastResult(), kAccessDenied);
}

TEST_F(JobFileReaderTest, SizeLimitIsSixteenMebibytes) {
  const std::string head = "<job_def backup_count='4'>";
  const std::string tail = "</job_def>";
  // The padding brings the total to exactly 16777216 bytes, which must still load. Spaces inside
  // the root keep the document well-formed.
  std::string exact = head + std::string(JobFileReader::kMaxJobFileSize - head.size() - tail.size(), ' ') + tail;
  ASSERT_TRUE(LoadBytes(exact));
  EXPECT_EQ(reader_.BackupCount(), 4);

  // White space after the root element is legal XML, so the one extra byte can fail only because
  // of the size.
  ASSERT_TRUE(LoadBytes(exact + " ") == false);
  EXPECT_EQ(reader_.LastResult(), kTooLarge);
  // A huge sparse file is refused from its size alone.
  ASSERT_EQ(truncate(folder_.Linux("1.xml").c_str(), off_t{1} << 40), 0);
  EXPECT_FALSE(reader_.Load(folder_.Windows("1.xml")));
  EXPECT_EQ(reader_.LastResult(), kTooLarge);
}

TEST_F(JobFileReaderTest, EncodingsAreReadAsDeclared) {
  // The path literal is split before "ck" because 'c' is a hexadecimal digit and would otherwise
  // become part of the \xA4 escape. The check mark in the name lies outside Latin-1, so a reader
  // that took the bytes for single characters would be caught.
  const std::string body =
      "<job_def name=\"Caf\xC3\xA9 \xE2\x9C\x93\" backup_count=\"3\"><destination media_type=\"agent\">"
      "<path value=\"D:\\B\xC3\xA4" "ck\"/></destination></job_def>";
  const std::u16string name = u"Café ✓";
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"UTF-8", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + body},
      {"UTF-8 without declaration", body},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + body},
      {"UTF-16LE with BOM", Utf16LeWithBom("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n" + body)},
      {"UTF-16BE with BOM", Utf16BeWithBom("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body)},
      {"UTF-16LE with BOM, no declaration", Utf16LeWithBom(body)},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(LoadBytes(c.bytes)) << c.what;
    EXPECT_EQ(reader_.Name(), name) << c.what;
    EXPECT_EQ(reader_.BackupCount(), 3) << c.what;
    EXPECT_EQ(reader_.MediaType(), 7) << c.what;
    // Asserted rather than expected, because the next line indexes the first entry.
    ASSERT_EQ(reader_.DestinationPaths().size(), 1u) << c.what;
    EXPECT_EQ(reader_.DestinationPaths()[0].Text(u"value"), u"D:\\Bäck") << c.what;
  }

  // These bytes are not valid UTF-8, so they load only through the declared encoding. The 0x80 of
  // the second document is the euro sign in windows-1252 but a control character in ISO-8859-1,
  // which tells the two apart.
  ASSERT_TRUE(LoadBytes("<?xml version='1.0' encoding='ISO-8859-1'?><job_def name='caf\xE9 \xA4'/>"));
  EXPECT_EQ(reader_.Name(), u"café ¤");
  ASSERT_TRUE(LoadBytes("<?xml version='1.0' encoding='windows-1252'?><job_def name='\x80 \x9C'/>"));
  EXPECT_EQ(reader_.Name(), u"€ œ");
}

TEST_F(JobFileReaderTest, FirstAndEveryDescendantRules) {
  // The first destination is nested deeper than the second, one path sits inside another element,
  // and the second host is wrapped in a group. Lookups that checked only direct children would
  // fail on all three.
  ASSERT_TRUE(LoadBytes(R"(<?xml version="1.0"?>
<anything name="root">
  <!-- a comment --> some text that is never read
  <wrapper>
    <deeper><destination media_type="optical_disk"><path value="A"/><x><path value="B"/></x></destination></deeper>
  </wrapper>
  <destination media_type="agent"><path value="C"/></destination>
  <source>
    <host><filesystem><node path="n1"><ext type="t1"/><ext type="t2"/></node><node path="n2"/></filesystem></host>
    <group><host><filesystem><node path="n3"/></filesystem></host></group>
  </source>
</anything>)"));
  EXPECT_EQ(reader_.Name(), u"root");
  // A search level by level would meet the shallower agent destination first and give 7.
  EXPECT_EQ(reader_.MediaType(), 5);  // the first destination in document order
  std::vector<JobElement> paths = reader_.DestinationPaths();
  // "C" is absent because it belongs to the other destination.
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0].Text(u"value"), u"A");
  EXPECT_EQ(paths[1].Text(u"value"), u"B");

  std::vector<JobElement> hosts = reader_.Hosts();
  ASSERT_EQ(hosts.size(), 2u);
  std::vector<JobElement> nodes = JobFileReader::FilesystemNodes(hosts[0]);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[1].Text(u"path"), u"n2");
  std::vector<JobElement> exts = JobFileReader::NodeExts(nodes[0]);
  ASSERT_EQ(exts.size(), 2u);
  EXPECT_EQ(exts[1].Text(u"type"), u"t2");
  // n2 has no ext of its own, and those of its sibling n1 must not leak into it.
  EXPECT_TRUE(JobFileReader::NodeExts(nodes[1]).empty());
  EXPECT_EQ(JobFileReader::FilesystemNodes(hosts[1])[0].Text(u"path"), u"n3");

  // Missing elements read as empty ones, with nothing below them.
  EXPECT_FALSE(reader_.OpticalDisk().exists());
  EXPECT_EQ(reader_.OpticalDisk().Text(u"name"), u"");
  EXPECT_EQ(reader_.OpticalDisk().Integer(u"speed"), 0);
  EXPECT_TRUE(JobFileReader::OutlookStores(hosts[0]).empty());
  EXPECT_TRUE(JobFileReader::RemovableItems(hosts[0]).empty());
}

TEST_F(JobFileReaderTest, AttributesAreMatchedExactlyAndReadByKind) {
  // One row of odd spellings: any nonzero number is a true flag, so '2' counts; ' 1' has its space
  // skipped; 'no' has no digits and is false; '256bits' stops after 256. The free space value is
  // UINT64_MAX, which a signed or 32-bit parse would lose.
  ASSERT_TRUE(LoadBytes(
      "<job_def hint='lower' Hint='upper &amp; &#x2713;' compare='2' compression=' 1' battery_alert='no' "
      "key_size='256bits' backup_count='' free_space_alert_size='18446744073709551615'/>"));
  EXPECT_EQ(reader_.Hint(), u"upper & ✓");
  EXPECT_TRUE(reader_.Compare());
  EXPECT_TRUE(reader_.Compression());
  EXPECT_FALSE(reader_.BatteryAlert());
  EXPECT_EQ(reader_.KeySize(), 256);
  EXPECT_EQ(reader_.BackupCount(), 0);
  EXPECT_EQ(reader_.FreeSpaceAlertSize(), 18446744073709551615ull);
  // The document carries both hint and Hint as separate attributes, so a lookup that ignored case
  // could return the wrong one.
  EXPECT_TRUE(reader_.Root().HasAttribute(u"hint"));
  EXPECT_FALSE(reader_.Root().HasAttribute(u"HINT"));
  EXPECT_EQ(reader_.Root().Text(u"missing"), u"");
}

TEST_F(JobFileReaderTest, PasswordsAreUnsealedAndTheirResultKept) {
  // Stays in scope to the end of the test, so sealing and every later unsealing run while it
  // exists.
  ScopedKeyAccount account(folder_);
  std::u16string sealed = SealedText(u"job pw");
  std::u16string agent = SealedText(u"agent pw");
  ASSERT_FALSE(sealed.empty());
  ASSERT_TRUE(LoadBytes("<job_def password='" + Utf16ToUtf8(sealed) + "'><destination password='" +
                        Utf16ToUtf8(agent) + "'/></job_def>"));
  EXPECT_EQ(reader_.Password(), u"job pw");
  // Read before AgentPassword, which replaces the result with its own.
  EXPECT_EQ(reader_.LastResult(), 0);
  EXPECT_EQ(reader_.AgentPassword(), u"agent pw");

  // '%' is not in the base64 alphabet, so the first password fails and reads as empty. The empty
  // second one succeeds and sets the result back to 0, so an earlier failure does not stick.
  ASSERT_TRUE(LoadBytes("<job_def password='%%%'><destination password=''/></job_def>"));
  EXPECT_EQ(reader_.Password(), u"");
  EXPECT_EQ(reader_.LastResult(), kBadBase64Result);
  EXPECT_EQ(reader_.AgentPassword(), u"");
  EXPECT_EQ(reader_.LastResult(), 0);
}

}  // namespace
