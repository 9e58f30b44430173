/*
 * Compares whole documents before and after an edit, so a change to any byte outside the attribute
 * fails a test. One table covers one-byte layouts, with quoting, spacing, prologs and look-alike
 * names. UTF-16 cases convert both the input and the expected text with the shared encoders, once
 * for each byte order. The last test covers refusals and checks that the output string keeps its
 * old content.
 */
#include "job/root_tag_edit.h"

#include <string>

#include "gtest/gtest.h"
#include "job/job_test_support.h"

namespace {

struct EditCase {
  const char* what;
  std::string before;
  std::string after;
};

TEST(RootTagEditTest, ChangesOnlyTheValueOrAddsTheAttribute) {
  // The row with markup characters in another value shows why quotes are tracked: `b` opens with a
  // single quote, so the double quotes and the name inside it are plain text, and the scan goes on
  // to the real attribute. In the document type row, "]" and ">" stand inside a comment, an
  // instruction and a literal, where they must not end the declaration.
  const EditCase cases[] = {
      {"double quotes", R"(<job_def name="x" backup_count="7" compression="1"/>)",
       R"(<job_def name="x" backup_count="12" compression="1"/>)"},
      {"single quotes and spaces around =", "<job_def backup_count = '7' >\n</job_def>",
       "<job_def backup_count = '12' >\n</job_def>"},
      {"empty value", R"(<job_def backup_count=""/>)", R"(<job_def backup_count="12"/>)"},
      {"line breaks inside the tag", "<job_def\r\n\tname='a'\r\n\tbackup_count=\"0\"\r\n>x</job_def>",
       "<job_def\r\n\tname='a'\r\n\tbackup_count=\"12\"\r\n>x</job_def>"},
      {"absent: after the last attribute, in its quotes", "<job_def name='a' hint=\"b\" ><x/></job_def>",
       "<job_def name='a' hint=\"b\" backup_count=\"12\" ><x/></job_def>"},
      {"absent: single-quoted last attribute", "<job_def name='a'/>", "<job_def name='a' backup_count='12'/>"},
      {"absent: no attributes", "<job_def/>", "<job_def backup_count=\"12\"/>"},
      {"absent: no attributes, end tag", "<job_def>\n</job_def>", "<job_def backup_count=\"12\">\n</job_def>"},
      {"other root tag", R"(<anything backup_count="1"/>)", R"(<anything backup_count="12"/>)"},
      {"a similar name is another attribute", R"(<job_def xbackup_count="1" backup_count_old="2"/>)",
       R"(<job_def xbackup_count="1" backup_count_old="2" backup_count="12"/>)"},
      {"markup characters inside another value", R"(<job_def a="x>y/" b='"backup_count="' backup_count="3"/>)",
       R"(<job_def a="x>y/" b='"backup_count="' backup_count="12"/>)"},
      {"only the root's attribute counts", R"(<job_def><source backup_count="5"/></job_def>)",
       R"(<job_def backup_count="12"><source backup_count="5"/></job_def>)"},
      {"prolog: declaration, comments, instructions",
       "<?xml version=\"1.0\"?>\n<!-- <job_def backup_count='1'> -->\n<?pi <x backup_count='2'>?>\n"
       "<job_def backup_count='3'/>\n<!-- after -->\n",
       "<?xml version=\"1.0\"?>\n<!-- <job_def backup_count='1'> -->\n<?pi <x backup_count='2'>?>\n"
       "<job_def backup_count='12'/>\n<!-- after -->\n"},
      {"document type with an internal subset",
       "<!DOCTYPE job_def [\n<!ENTITY e \"<x backup_count='1'>\">\n<!-- ] > -->\n<?p ]>?>\n"
       "<!ATTLIST job_def a CDATA '>'>\n]>\n<job_def a='&e;'/>",
       "<!DOCTYPE job_def [\n<!ENTITY e \"<x backup_count='1'>\">\n<!-- ] > -->\n<?p ]>?>\n"
       "<!ATTLIST job_def a CDATA '>'>\n]>\n<job_def a='&e;' backup_count='12'/>"},
      {"byte-order mark", "\xEF\xBB\xBF<job_def backup_count=\"1\"/>", "\xEF\xBB\xBF<job_def backup_count=\"12\"/>"},
      {"non-ASCII UTF-8 around", "<job_def name=\"\xC3\xA9t\xC3\xA9\" backup_count=\"1\">\xE2\x9C\x93</job_def>",
       "<job_def name=\"\xC3\xA9t\xC3\xA9\" backup_count=\"12\">\xE2\x9C\x93</job_def>"},
  };
  // The values replaced here have at most one character, so writing "12" moves the bytes that
  // follow and a wrong tail offset would show.
  for (const EditCase& c : cases) {
    std::string edited;
    ASSERT_TRUE(SetRootAttribute(c.before, "backup_count", "12", &edited)) << c.what;
    EXPECT_EQ(edited, c.after) << c.what;
  }
}

TEST(RootTagEditTest, Utf16DocumentsAreEditedInTheirOwnUnits) {
  // The letter é is two bytes in this literal but one unit in UTF-16, E9 00 or 00 E9, so offsets
  // counted in UTF-8 bytes would miss the value. The encoding named in the declaration plays no
  // part; the layout comes from the bytes.
  const std::string before = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<job_def name=\"\xC3\xA9\" backup_count='7'/>";
  const std::string after = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<job_def name=\"\xC3\xA9\" backup_count='8'/>";
  std::string edited;
  ASSERT_TRUE(SetRootAttribute(Utf16LeWithBom(before), "backup_count", "8", &edited));
  EXPECT_EQ(edited, Utf16LeWithBom(after));
  ASSERT_TRUE(SetRootAttribute(Utf16BeWithBom(before), "backup_count", "8", &edited));
  EXPECT_EQ(edited, Utf16BeWithBom(after));

  // Without a byte-order mark the first characters tell the layout.
  std::string no_bom = Utf16LeWithBom("<job_def/>").substr(2);
  // substr(2) removed the two mark bytes, so the input starts with 3C 00 and is taken as
  // little-endian with start 0. The inserted text must be in two-byte units as well, and no mark
  // may be added.
  ASSERT_TRUE(SetRootAttribute(no_bom, "backup_count", "8", &edited));
  EXPECT_EQ(edited, Utf16LeWithBom("<job_def backup_count=\"8\"/>").substr(2));
}

TEST(RootTagEditTest, TextWithoutAStartTagIsRefused) {
  // The first three inputs run out before a tag is found, and "plain text" stops the search at its
  // first letter. The unterminated one does have a root tag, but the search for the closing quote
  // reaches the end.
  for (const std::string& bytes : {std::string(), std::string("   "), std::string("<!-- only -->"),
                                   std::string("<job_def name='unterminated"), std::string("plain text")}) {
    // A known starting text shows that a refusal writes nothing, not even an empty string.
    std::string edited = "untouched";
    EXPECT_FALSE(SetRootAttribute(bytes, "backup_count", "1", &edited)) << bytes;
    EXPECT_EQ(edited, "untouched");
  }
}

}  // namespace
