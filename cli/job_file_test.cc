/*
 * Exercises RenderJobFile and ReadJobFile through real files in a temporary folder that the
 * fixture makes for each test and removes after it. One test renders a JobSpec, stores the text
 * with Write and reads it into a fresh JobSpec to compare. The others check texts the renderer
 * must refuse, the reading rules on a hand-written document, and input that must fail or yield no
 * entity content.
 */
#include "cli/job_file.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "gtest/gtest.h"

namespace cli {
namespace {

class JobFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in the buffer itself, so pattern names the real folder
    // only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrun-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Each call overwrites the same 1.xml. The stream is a temporary, closed at the end of its
  // statement, so the whole text is on disk before the path is returned.
  std::string Write(const std::string& text) {
    std::string path = folder_ + "/1.xml";
    std::ofstream(path) << text;
    return path;
  }

  std::string folder_;
};

TEST_F(JobFileTest, RenderedJobReadsBackWithMarkupCharacters) {
  JobSpec job;
  job.name = u"A & B <\"x\">";
  job.compression = true;
  job.sealed_password = u"S2VzdHJ1bg==";
  job.hint = u"the 'usual' one";
  job.key_size = 192;
  job.media_type = u"hard_disk";
  job.destination = u"D:\\backups";
  job.nodes = {{u"C:\\home\\ann", {}}, {u"C:\\srv\\caf\u00E9 & co", {}}};
  job.excludes = {{u"*.tmp & <x>", u""}, {u"", u"CACHEDIR.TAG"}};
  job.one_file_system = true;
  job.create_destination = true;
  job.destination_mount = "/mnt/usb disk";
  std::string document;
  std::string error;
  ASSERT_TRUE(RenderJobFile(job, &document, &error)) << error;
  // Searching backwards from position 0 can match only at the start, so this is a starts-with
  // test.
  EXPECT_EQ(document.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u) << document;
  JobSpec back;
  ASSERT_TRUE(ReadJobFile(Write(document), &back, &error)) << error;
  EXPECT_EQ(back.name, job.name);
  EXPECT_TRUE(back.compression);
  EXPECT_EQ(back.sealed_password, job.sealed_password);
  EXPECT_EQ(back.hint, job.hint);
  EXPECT_EQ(EffectiveKeySize(back), 192);
  EXPECT_EQ(back.destination, job.destination);
  ASSERT_EQ(back.nodes.size(), 2u);
  EXPECT_EQ(back.nodes[1].path, job.nodes[1].path);
  EXPECT_EQ(back.backup_count, 0);
  ASSERT_EQ(back.excludes.size(), 2u);
  EXPECT_EQ(back.excludes[0].pattern, u"*.tmp & <x>");
  EXPECT_EQ(back.excludes[1].if_present, u"CACHEDIR.TAG");
  EXPECT_TRUE(back.one_file_system);
  EXPECT_TRUE(back.create_destination);
  EXPECT_EQ(back.destination_mount, "/mnt/usb disk");

  // Without the option the `filesystem` element is written as before.
  EXPECT_NE(document.find("<filesystem one_file_system=\"1\">"), std::string::npos) << document;
  job.one_file_system = false;
  // The string still holds the first rendering, so the search below also proves that rendering
  // replaces the text and does not append to it.
  ASSERT_TRUE(RenderJobFile(job, &document, &error)) << error;
  EXPECT_EQ(document.find("one_file_system"), std::string::npos) << document;
  JobSpec plain;
  ASSERT_TRUE(ReadJobFile(Write(document), &plain, &error)) << error;
  EXPECT_FALSE(plain.one_file_system);
}

TEST_F(JobFileTest, TextsAnXmlDocumentCannotHoldAreRefused) {
  JobSpec job;
  job.destination = u"C:\\b";
  std::string document;
  std::string error;
  std::u16string bad = u"C:\\x";
  // A low surrogate with no high one before it is no character, so it has no valid UTF-8 form.
  bad.push_back(char16_t(0xDCFF));  // a byte that is not UTF-8
  job.nodes = {{bad, {}}};
  EXPECT_FALSE(RenderJobFile(job, &document, &error));
  EXPECT_NE(error.find("cannot carry"), std::string::npos);
  // XML 1.0 excludes U+0001 even as a character reference, so escaping cannot save this path.
  job.nodes = {{u"C:\\a\x01", {}}};
  EXPECT_FALSE(RenderJobFile(job, &document, &error));
}

TEST_F(JobFileTest, ReadingFollowsTheLibrarysElementRules) {
  // The first destination anywhere counts, its last path wins however deep;
  // nodes of every host are read; key sizes the library does not know are 128.
  std::string path = Write(
      "<job_def backup_count=' 7x' key_size='512' password='cA=='>"
      "<wrap><destination media_type='AGENT'><path value='D:\\one'/><deep><path value='D:\\two'/></deep>"
      "</destination></wrap><destination><path value='E:\\ignored'/></destination>"
      "<source><host><filesystem><node path='C:\\a'><ext type='Docs'/></node></filesystem></host>"
      "<host><filesystem><x><node path='C:\\b'/></x></filesystem><removable><item type='ipod'/></removable>"
      "</host></source></job_def>");
  JobSpec job;
  std::string error;
  ASSERT_TRUE(ReadJobFile(path, &job, &error)) << error;
  // The leading space is skipped and reading stops at the x, so ' 7x' gives 7.
  EXPECT_EQ(job.backup_count, 7);
  EXPECT_EQ(EffectiveKeySize(job), 128);
  EXPECT_EQ(job.destination, u"D:\\two");
  EXPECT_EQ(job.media_type, u"AGENT");
  // One node comes from each host, the second from inside an extra x element.
  ASSERT_EQ(job.nodes.size(), 2u);
  EXPECT_EQ(job.nodes[0].ext_types, std::vector<std::u16string>{u"Docs"});
  EXPECT_EQ(job.nodes[1].path, u"C:\\b");
  EXPECT_EQ(job.removable_types, std::vector<std::u16string>{u"ipod"});
}

TEST_F(JobFileTest, DocumentsThatDoNotParseFailAndNothingIsFetched) {
  JobSpec job;
  std::string error;
  // The source element is still open when job_def closes, which breaks XML nesting.
  EXPECT_FALSE(ReadJobFile(Write("<job_def><source></job_def>"), &job, &error));
  EXPECT_NE(error.find("not a well-formed job file"), std::string::npos);
  EXPECT_FALSE(ReadJobFile(folder_ + "/missing.xml", &job, &error));
  // An external entity is neither fetched nor expanded into a value.
  std::string path = Write("<?xml version='1.0'?><!DOCTYPE j [<!ENTITY e SYSTEM 'file:///etc/hostname'>]>"
                           "<job_def name='&e;'/>");
  // Refusing the document is accepted too; if it is read, the entity must have left the name
  // empty.
  if (ReadJobFile(path, &job, &error)) {
    EXPECT_TRUE(job.name.empty());
  }
}

}  // namespace
}  // namespace cli
