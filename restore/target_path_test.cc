/*
 * Checks the path functions as text alone, with no file touched. Rows built by Row go through
 * FormTargetPath; the resulting path, top and relative parts are compared with written-out values,
 * and the path is then fed back to PlaceOfRestoredPath, which must arrive at the same place. A
 * further test feeds in row paths that must be refused, with and without a destination root. The
 * mail store helpers are checked last, since they form their paths separately.
 */
#include "restore/target_path.h"

#include <vector>

#include "gtest/gtest.h"

namespace {

// The defaults give an ordinary file row; passing 1 as `source_type` with a file type is what
// makes IsMailStoreFile answer true.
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
    TargetPlace target;
    // Source type 1 makes each of these a mail store row, so the table also shows that
    // FormTargetPath does not send such rows to the temp folder itself.
    ASSERT_TRUE(FormTargetPath(c.root, Row(c.row, kEntryTypeFile, 1), &target));
    EXPECT_EQ(target.path, c.target);
  }
}

// The components of a walk below a top, empty ones left out.
std::vector<std::u16string> Components(std::u16string_view relative) {
  // Splits at both separators and drops empty parts, so "\x\\y.txt" and "x/y.txt" both give {"x",
  // "y.txt"}.
  std::vector<std::u16string> parts;
  std::u16string part;
  for (char16_t c : relative) {
    if (c == u'\\' || c == u'/') {
      if (!part.empty()) parts.push_back(std::move(part));
      // A moved-from string has an unspecified value, so it is cleared before the next component
      // is collected.
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

TEST(TargetPath, ARestoredPathIsFoundAgainAtThePlaceItWasFormedFor) {
  struct Case {
    const char16_t* root;
    const char16_t* row;
  };
  const Case cases[] = {
      {u"", u"C:\\x\\y.txt"},
      {u"D:\\R\\", u"C:\\x\\y.txt"},
      {u"D:\\R", u"C:\\x\\y.txt"},
      {u"D:\\R\\\\", u"C:\\x\\\\y.txt"},
      {u"D:\\", u"C:\\x\\y.txt"},
      {u"D:\\R\\", u"\\\\srv\\s\\y.txt"},
      {u"", u"\\\\srv\\s\\\\y.txt"},
      {u"\\\\nas\\share\\R\\", u"C:\\x\\y.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.row, c.row + std::char_traits<char16_t>::length(c.row)).c_str());
    TargetPlace formed;
    ASSERT_TRUE(FormTargetPath(c.root, Row(c.row), &formed));
    TargetPlace found;
    ASSERT_TRUE(PlaceOfRestoredPath(c.root, formed.path, &found));
    EXPECT_EQ(found.top, formed.top);
    // Compared by component, because the relative part of a formed place comes from the row path
    // and that of a found place from the finished path; they may differ in separators and still
    // name the same item.
    EXPECT_EQ(Components(found.relative), Components(formed.relative));
    // A file given a free name by the conflict rule is found under that name.
    TargetPlace renamed;
    // Cutting four characters removes ".txt", so "D:\R\x\y.txt" becomes "D:\R\x\y(1).txt". This
    // relies on the rows in the table ending in "y.txt".
    ASSERT_TRUE(PlaceOfRestoredPath(c.root, formed.path.substr(0, formed.path.size() - 4) + u"(1).txt",
                                    &renamed));
    EXPECT_EQ(Components(renamed.relative).back(), u"y(1).txt");
  }
  // Paths no restore with that root writes.
  TargetPlace none;
  // "D:\Rx" begins with the text of the root "D:\R" but is a sibling folder, so a bare prefix
  // comparison would not do.
  EXPECT_FALSE(PlaceOfRestoredPath(u"D:\\R", u"D:\\Rx\\y.txt", &none));
  EXPECT_FALSE(PlaceOfRestoredPath(u"D:\\R\\", u"E:\\R\\y.txt", &none));
  // The root itself is not below the root: no component is left to name an item.
  EXPECT_FALSE(PlaceOfRestoredPath(u"D:\\R", u"D:\\R", &none));
  EXPECT_FALSE(PlaceOfRestoredPath(u"", u"x\\y.txt", &none));
  // A bare drive is refused here, although FormTargetPath accepts the row "C:" and gives it the
  // top "C:\".
  EXPECT_FALSE(PlaceOfRestoredPath(u"", u"C:", &none));
}

TEST(TargetPath, SplitIntoTheTopAndThePartWalkedBelowIt) {
  struct Case {
    const char16_t* root;
    const char16_t* row;
    const char16_t* top;
    const char16_t* relative;
  };
  // A drive or share top keeps its final backslash ("C:\", "\\srv\s\"), while a root folder loses
  // it ("D:\R\" gives "D:\R"). The relative part starts with a separator, and a '/' from the row
  // stays as it was.
  const Case cases[] = {
      {u"", u"C:\\x\\y.txt", u"C:\\", u"\\x\\y.txt"},
      {u"", u"C:/x/y.txt", u"C:\\", u"/x/y.txt"},
      {u"", u"\\\\srv\\s\\d\\y.txt", u"\\\\srv\\s\\", u"\\d\\y.txt"},
      {u"D:\\R\\", u"C:\\x\\y.txt", u"D:\\R", u"\\x\\y.txt"},
      {u"D:\\R\\", u"\\\\srv\\s\\y.txt", u"D:\\R", u"\\srv\\s\\y.txt"},
      {u"D:\\", u"C:\\x", u"D:\\", u"\\x"},
      // A drive's root names only the top.
      {u"D:\\R\\", u"C:\\", u"D:\\R", u""},
      {u"", u"C:", u"C:\\", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.row, c.row + std::char_traits<char16_t>::length(c.row)).c_str());
    TargetPlace target;
    ASSERT_TRUE(FormTargetPath(c.root, Row(c.row), &target));
    EXPECT_EQ(target.top, c.top);
    EXPECT_EQ(target.relative, c.relative);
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
      u"C:x\\f.txt",        // relative to the drive's current folder
      u"C:..\\f.txt",
      u"C:\\x\\CON",         // device names
      u"C:\\x\\aux.txt",
      u"\\\\srv\\s\\LPT1",
      u"\\\\..\\s\\y",        // a dot server
      u"\\\\\\y",
      u"\\\\srv",
  };
  // Held as strings with a length, because a plain character pointer would end at the NUL in the
  // two paths added below.
  std::vector<std::u16string> paths(std::begin(refused), std::end(refused));
  // A NUL inside a name: "C:\x\..<NUL>" would open the parent of x.
  paths.push_back(std::u16string(u"C:\\x\\..") + char16_t(0) + u"\\f.txt");
  paths.push_back(std::u16string(u"C:\\x\\f") + char16_t(0) + u".txt");
  for (const std::u16string& path : paths) {
    // A root must not make a bad path acceptable: "C:\x\..\..\etc\passwd" is refused below "D:\R\"
    // as well as at its own place.
    for (const char16_t* root : {u"", u"D:\\R\\"}) {
      TargetPlace target;
      // Filled beforehand, so that the emptiness check proves the refusal cleared the target and
      // did not merely leave it untouched.
      target.path = u"left";
      EXPECT_FALSE(FormTargetPath(root, Row(path), &target)) << path.size();
      EXPECT_TRUE(target.path.empty());
    }
  }
  // Dots inside names are names.
  TargetPlace target;
  EXPECT_TRUE(FormTargetPath(u"D:\\R", Row(u"C:\\x\\..a\\b..\\.c"), &target));
  EXPECT_EQ(target.path, u"D:\\R\\x\\..a\\b..\\.c");
}

TEST(TargetPath, MailStoreDestination) {
  // Dropping the two characters "C:" leaves "\mail\box.pst", which supplies the separator that the
  // root "D:\R" lacks.
  EXPECT_EQ(MailStoreDestination(u"D:\\R", u"C:\\mail\\box.pst"), u"D:\\R\\mail\\box.pst");
  EXPECT_EQ(MailStoreDestination(u"", u"C:\\mail\\box.pst"), u"C:\\mail\\box.pst");
  EXPECT_EQ(MailStoreTempPath(u"C:\\k\\temp\\", u"C:\\home\\ann\\Maildir"), u"C:\\k\\temp\\Maildir");
  // Both conditions count: a folder with source type 1 and a file with source type 0 are not mail
  // store files.
  EXPECT_TRUE(IsMailStoreFile(Row(u"C:\\m.pst", kEntryTypeFile, 1)));
  EXPECT_FALSE(IsMailStoreFile(Row(u"C:\\m", kEntryTypeFolder, 1)));
  EXPECT_FALSE(IsMailStoreFile(Row(u"C:\\m.pst", kEntryTypeFile, 0)));
}

}  // namespace
