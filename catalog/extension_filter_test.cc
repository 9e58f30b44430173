/*
 * Runs one fixed catalog through FilterByExtension with a table of extension lists and compares
 * the names that are left, then checks the set WantedExtensions makes of such a list. The two
 * belong together: whether an empty piece reaches the set decides whether files without a dot are
 * kept.
 */
#include "catalog/extension_filter.h"

#include <string>
#include <vector>

#include "catalog/catalog_test_util.h"
#include "gtest/gtest.h"

namespace {

BKCatalogEntry Entry(const char16_t* name, int32_t type) {
  BKCatalogEntry entry;
  entry.name = name;
  entry.type = type;
  return entry;
}

TEST(ExtensionFilterTest, KeepsFoldersAndFilesOfWantedExtensions) {
  // Kept names are compared in this order. x.jpg.txt and archive.tar.gz show that the last dot
  // counts, and photos.jpg is a folder, so it stays in every case.
  const std::list<BKCatalogEntry> catalog = {
      Entry(u"a.jpg", kEntryTypeFile),     Entry(u"b.JPG", kEntryTypeFile),   Entry(u"README", kEntryTypeFile),   Entry(u"c.txt", kEntryTypeFile),
      Entry(u"archive.tar.gz", kEntryTypeFile), Entry(u"x.jpg.txt", kEntryTypeFile), Entry(u"photos.jpg", kEntryTypeFolder),
      Entry(u"trailing.", kEntryTypeFile), Entry(u"\u00c9T\u00c9.\u00c9", kEntryTypeFile),
  };
  struct Case {
    const char16_t* extensions;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {u".JPG", {"a.jpg", "b.JPG", "photos.jpg"}},
      {u".jpg;.txt", {"a.jpg", "b.JPG", "c.txt", "x.jpg.txt", "photos.jpg"}},
      {u".txt;", {"c.txt", "x.jpg.txt", "photos.jpg"}},  // trailing ";" adds nothing
      {u".txt;;.doc", {"README", "c.txt", "x.jpg.txt", "photos.jpg"}},  // inner empty piece: no dot
      {u";", {"README", "photos.jpg"}},
      {u"", {"photos.jpg"}},  // an empty list keeps only folders
      {u".gz", {"archive.tar.gz", "photos.jpg"}},
      {u"jpg", {"photos.jpg"}},  // pieces carry their leading dot
      {u".", {"photos.jpg", "trailing."}},
      {u".\u00e9", {"photos.jpg", "\u00c9T\u00c9.\u00c9"}},  // lower-cased beyond ASCII
  };
  for (const Case& c : cases) {
    // FilterByExtension changes the list it is given, so each case works on its own copy.
    std::list<BKCatalogEntry> list = catalog;
    FilterByExtension(list, c.extensions);
    std::vector<std::string> kept;
    for (const BKCatalogEntry& e : list) kept.push_back(U8(e.name));
    EXPECT_EQ(kept, c.kept) << "extensions \"" << U8(c.extensions) << "\"";
  }
}

TEST(ExtensionFilterTest, WantedSetFromTheList) {
  // Lower-casing makes .Doc and .doc equal, so three pieces give two members.
  EXPECT_EQ(WantedExtensions(u".Doc;.TXT;.doc"), (std::set<std::u16string>{u".doc", u".txt"}));
  EXPECT_EQ(WantedExtensions(u";.a;"), (std::set<std::u16string>{u"", u".a"}));
  EXPECT_TRUE(WantedExtensions(u"").empty());
  // No length limit: a long list keeps its last piece.
  std::u16string many;
  // The pieces run from .e0; to .e99;, 490 UTF-16 units in all.
  for (int i = 0; i < 100; ++i) many += u".e" + Utf8ToUtf16(std::to_string(i)) + u";";
  EXPECT_EQ(WantedExtensions(many).count(u".e99"), 1u);
}

}  // namespace
