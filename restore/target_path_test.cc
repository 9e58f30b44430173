#include "restore/target_path.h"

#include "gtest/gtest.h"

namespace {

BKCatalogEntry Row(std::u16string path, int32_t type = kEntryTypeFile, int32_t source_type = 0) {
  BKCatalogEntry row;
  row.path = std::move(path);
  row.type = type;
  row.source_type = source_type;
  return row;
}

TEST(TargetPath, OwnPlaceAndBelowARoot) {
  struct Case {
    const char16_t* root;
    const char16_t* row;
    const char16_t* target;
  };
  const Case cases[] = {
      {u"", u"C:\\x\\y.txt", u"C:\\x\\y.txt"},
      {u"D:\\R\\", u"C:\\x\\y.txt", u"D:\\R\\x\\y.txt"},
      {u"D:\\R", u"C:\\x\\y.txt", u"D:\\R\\x\\y.txt"},
      {u"D:\\R\\", u"\\\\srv\\s\\y.txt", u"D:\\R\\srv\\s\\y.txt"},
      // Doubled backslashes collapse, except the pair that starts a UNC path.
      {u"D:\\R\\\\", u"C:\\x\\\\y.txt", u"D:\\R\\x\\y.txt"},
      {u"", u"C:\\x\\\\y.txt", u"C:\\x\\y.txt"},
      {u"", u"\\\\srv\\s\\\\y.txt", u"\\\\srv\\s\\y.txt"},
      {u"\\\\nas\\share\\R\\", u"C:\\x\\y.txt", u"\\\\nas\\share\\R\\x\\y.txt"},
      // A drive root row.
      {u"D:\\R\\", u"C:\\", u"D:\\R\\"},
      // Mail store rows are formed like any file (the driver then puts
      // them into the temp folder).
      {u"D:\\R\\", u"C:\\mail\\box.pst", u"D:\\R\\mail\\box.pst"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.row, c.row + std::char_traits<char16_t>::length(c.row)).c_str());
    std::u16string target;
    ASSERT_TRUE(FormTargetPath(c.root, Row(c.row, kEntryTypeFile, 1), &target));
    EXPECT_EQ(target, c.target);
  }
}

TEST(TargetPath, PathsThatLeaveTheirPlaceAreRefused) {
  const char16_t* refused[] = {
      u"C:\\x\\..\\..\\etc\\passwd",
      u"C:\\..",
      u"C:\\x\\.\\y",
      u"C:\\x/../../y",       // '/' separates too
      u"\\\\srv\\s\\..\\..\\y",
      u"x\\y.txt",           // relative: no place of its own
      u"\\x\\y.txt",
      u"C",
      u"",
  };
  for (const char16_t* path : refused) {
    for (const char16_t* root : {u"", u"D:\\R\\"}) {
      std::u16string target = u"left";
      EXPECT_FALSE(FormTargetPath(root, Row(path), &target));
      EXPECT_TRUE(target.empty());
    }
  }
  // Dots inside names are names.
  std::u16string target;
  EXPECT_TRUE(FormTargetPath(u"D:\\R", Row(u"C:\\x\\..a\\b..\\.c"), &target));
  EXPECT_EQ(target, u"D:\\R\\x\\..a\\b..\\.c");
}

TEST(TargetPath, MailStoreDestination) {
  EXPECT_EQ(MailStoreDestination(u"D:\\R", u"C:\\mail\\box.pst"), u"D:\\R\\mail\\box.pst");
  EXPECT_EQ(MailStoreDestination(u"", u"C:\\mail\\box.pst"), u"C:\\mail\\box.pst");
  EXPECT_EQ(MailStoreTempPath(u"C:\\k\\temp\\", u"C:\\home\\ann\\Maildir"), u"C:\\k\\temp\\Maildir");
  EXPECT_TRUE(IsMailStoreFile(Row(u"C:\\m.pst", kEntryTypeFile, 1)));
  EXPECT_FALSE(IsMailStoreFile(Row(u"C:\\m", kEntryTypeFolder, 1)));
  EXPECT_FALSE(IsMailStoreFile(Row(u"C:\\m.pst", kEntryTypeFile, 0)));
}

}  // namespace
