#include "catalog/backup_file_recognition.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "catalog/catalog_store.h"
#include "catalog/catalog_test_util.h"
#include "gtest/gtest.h"

namespace {

constexpr int32_t kStateVisible = 0;
constexpr int32_t kStateHidden = 5;

void Touch(const std::string& path, const std::string& bytes = "") {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A catalog file at `catalog` that records one piece row at `piece_path`.
void WriteCatalog(const std::u16string& catalog, const std::u16string& piece_path, int32_t state) {
  CatalogStore store;
  ASSERT_EQ(store.Open(catalog), 0);
  ASSERT_GT(store.AddBackupFile(133000000000000000, piece_path, 1, state, 1, 3, u""), 0);
  ASSERT_EQ(store.Close(), 0);
}

struct Answer {
  int32_t result;
  int32_t kind;
  std::u16string buffer;
};

// Calls CheckFileType with a buffer preset to "untouched" and kind -1.
Answer Check(const std::u16string& path) {
  char16_t buffer[kCatalogPathBufferUnits] = u"untouched";
  int32_t kind = -1;
  Answer answer;
  answer.result = CheckFileType(path.c_str(), buffer, &kind);
  answer.kind = kind;
  answer.buffer = buffer;
  return answer;
}

TEST(CheckFileType, NullArgumentsGiveOneAndLeaveTheKind) {
  char16_t buffer[kCatalogPathBufferUnits] = {};
  int32_t kind = -1;
  EXPECT_EQ(CheckFileType(nullptr, buffer, &kind), 1);
  EXPECT_EQ(CheckFileType(u"C:\\x.KBF", nullptr, &kind), 1);
  EXPECT_EQ(kind, -1);
}

TEST(CheckFileType, CatalogsAndOtherFilesAreKindThreeWithoutTouchingTheBuffer) {
  TempFolder folder;
  WriteCatalog(folder.Windows("Photos.CAL"), u"C:\\b\\Photos.KBF", kStateVisible);
  Touch(folder.Linux("Photos.KBF"));
  for (const char* name : {"Photos.CAL", "photos.cat", "notes.txt", "Photos"}) {
    SCOPED_TRACE(name);
    Answer answer = Check(folder.Windows(name));
    EXPECT_EQ(answer.result, 0);
    EXPECT_EQ(answer.kind, 3);
    EXPECT_EQ(answer.buffer, u"untouched");
  }
}

TEST(CheckFileType, FindsTheCatalogThatRecordsThePieceInAnyFolder) {
  struct Case {
    const char* catalog;
    const char16_t* recorded;  // the piece path the catalog holds
    const char* container;
    int32_t kind;
  };
  const Case cases[] = {
      // Recorded elsewhere: a set moved together with its catalog.
      {"Photos.CAL", u"E:\\old place\\Photos_2.KBF", "Photos_2.KBF", 0},
      {"Photos.cat", u"E:\\old place\\Photos_2.KBF", "Photos_2.KBF", 1},
      // The name compares with ASCII case folded, and so do extensions.
      {"Photos.cal", u"E:\\x\\PHOTOS_2.KBF", "photos_2.kbf", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.catalog);
    TempFolder folder;
    Touch(folder.Linux("readme.txt"));
    Touch(folder.Linux("Other.CAL"));  // an empty catalog: becomes one, matches nothing
    std::filesystem::create_directory(folder.Linux("Sub.CAL"));  // folders are passed over
    WriteCatalog(folder.Windows(c.catalog), c.recorded, kStateVisible);
    Touch(folder.Linux(c.container));
    Answer answer = Check(folder.Windows(c.container));
    EXPECT_EQ(answer.result, 0);
    EXPECT_EQ(answer.kind, c.kind);
    EXPECT_EQ(answer.buffer, folder.Windows(c.catalog));
    // The same container named in Linux form ('/' separates as '\' does).
    const std::string container = folder.Linux(c.container);
    const std::string catalog = folder.Linux(c.catalog);
    Answer linux_form = Check(std::u16string(container.begin(), container.end()));
    EXPECT_EQ(linux_form.kind, c.kind);
    EXPECT_EQ(linux_form.buffer, std::u16string(catalog.begin(), catalog.end()));
  }
}

TEST(CheckFileType, NoMatchingCatalogIsKindThreeWithTheLastCandidateInTheBuffer) {
  // Alone in its folder: the only candidate tried is the container itself.
  {
    TempFolder folder;
    Touch(folder.Linux("Set.KBF"));
    Answer answer = Check(folder.Windows("Set.KBF"));
    EXPECT_EQ(answer.kind, 3);
    EXPECT_EQ(answer.buffer, folder.Windows("Set.KBF"));
  }
  // Only a hidden set, a catalog of another piece, an empty catalog, and a
  // file that is not a database (which is left as it was).
  {
    TempFolder folder;
    WriteCatalog(folder.Windows("Hidden.CAL"), u"C:\\b\\Set.KBF", kStateHidden);
    WriteCatalog(folder.Windows("Other.CAL"), u"C:\\b\\Other.KBF", kStateVisible);
    Touch(folder.Linux("Empty.cal"));
    Touch(folder.Linux("Junk.cat"), "not a database at all, just text\n");
    Touch(folder.Linux("Set.KBF"));
    Answer answer = Check(folder.Windows("Set.KBF"));
    EXPECT_EQ(answer.result, 0);
    EXPECT_EQ(answer.kind, 3);
    EXPECT_NE(answer.buffer, u"untouched");
    std::ifstream junk(folder.Linux("Junk.cat"));
    std::string text((std::istreambuf_iterator<char>(junk)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "not a database at all, just text\n");
  }
}

TEST(CheckFileType, NeverWritesPastTheCallersBuffer) {
  TempFolder folder;
  // A folder whose path alone is longer than the buffer.
  std::string deep = folder.path();
  while (deep.size() < 300) {
    deep += "/" + std::string(60, 'd');
    std::filesystem::create_directory(deep);
  }
  const std::u16string deep_engine = LinuxPathToWindows(deep);
  WriteCatalog(deep_engine + u"\\Set.CAL", u"C:\\b\\Set.KBF", kStateVisible);
  Touch(deep + "/Set.KBF");
  // A folder where the container fits but a long catalog name does not.
  std::string near = folder.Linux("n");
  std::filesystem::create_directory(near);
  while (LinuxPathToWindows(near).size() < 200) {
    near += "/" + std::string(20, 'n');
    std::filesystem::create_directory(near);
  }
  const std::u16string near_engine = LinuxPathToWindows(near);
  const std::string long_catalog = std::string(259 - near_engine.size() + 4, 'c') + ".CAL";
  WriteCatalog(near_engine + u"\\" + Utf8ToUtf16(long_catalog), u"C:\\b\\S.KBF", kStateVisible);
  Touch(near + "/S.KBF");

  for (const std::u16string& path : {deep_engine + u"\\Set.KBF", near_engine + u"\\S.KBF"}) {
    char16_t area[kCatalogPathBufferUnits + 16];
    for (char16_t& unit : area) unit = u'#';
    int32_t kind = -1;
    EXPECT_EQ(CheckFileType(path.c_str(), area, &kind), 0);
    EXPECT_EQ(kind, 3);
    for (size_t i = kCatalogPathBufferUnits; i < kCatalogPathBufferUnits + 16; ++i) {
      EXPECT_EQ(area[i], u'#') << "unit " << i << " overwritten";
    }
  }
}

}  // namespace
