/*
 * Checks letter parsing, recorder lookup and the renaming of finished images. The first two work
 * on strings in memory. The last needs real files in a temporary folder, because the number chosen
 * depends on which names exist.
 */
#include "cli/disc_recorders.h"

#include <filesystem>
#include <fstream>

#include "gtest/gtest.h"
#include "tests/support/temp_folder.h"

namespace cli {
namespace {

TEST(DiscRecordersTest, DiscLettersAreOneLetterOtherThanTheRoots) {
  const struct {
    const char* text;
    char16_t letter;  // 0: refused
  } cases[] = {{"E", u'E'}, {"e:", u'E'}, {"F:\\", u'F'}, {"C:", 0}, {"c", 0},
               {"EF", 0},   {"1:", 0},    {"", 0},        {"E:/", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<char16_t> letter = ParseDiscLetter(c.text);
    // A refused text gives nullopt, which value_or turns into the 0 used in the table.
    EXPECT_EQ(letter.value_or(0), c.letter);
  }
}

TEST(DiscRecordersTest, TheHomesRecorderOfALetter) {
  const std::string settings =
      "[DRIVES]\nE=/mnt/e\n[RECORDERS]\ne=\"stdio:/srv/a.iso;size=1M\"\nE=stdio:/srv/b.iso\nF=bad\nG=/dev/sr0\n";
  // Both "e" and "E" stand for this letter; the first is quoted, and its size=1M must come out as
  // 1048576 bytes.
  std::optional<RecorderEntry> e = HomeRecorder(settings, u'E');
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->target, "/srv/a.iso");  // the first entry of a letter
  EXPECT_EQ(e->capacity_bytes, 1024u * 1024);
  // The value "bad" is no recorder, so the letter counts as absent.
  EXPECT_FALSE(HomeRecorder(settings, u'F').has_value());
  ASSERT_TRUE(HomeRecorder(settings, u'G').has_value());
  EXPECT_FALSE(HomeRecorder(settings, u'G')->pseudo);
  EXPECT_FALSE(HomeRecorder("[DRIVES]\nE=stdio:/srv/a.iso\n", u'E').has_value());
}

TEST(DiscRecordersTest, AFinishedImageMovesToTheFirstFreeDiscName) {
  kestrun_test::TempFolder folder("kestrun-discs");
  const std::string image = folder / "backup.iso";
  std::ofstream(image) << "disc 2";
  std::ofstream(folder / "backup-disc1.iso") << "disc 1";
  std::string error;
  // backup-disc1.iso is taken, so number 1 fails with EEXIST and 2 is the first free one.
  std::optional<std::string> moved = MoveFinishedImage(image, &error);
  ASSERT_TRUE(moved.has_value()) << error;
  EXPECT_EQ(*moved, folder / "backup-disc2.iso");
  EXPECT_FALSE(std::filesystem::exists(image));
  std::ifstream first(folder / "backup-disc1.iso");
  std::string text;
  std::getline(first, text);
  EXPECT_EQ(text, "disc 1") << "an earlier disc is never replaced";

  std::ofstream(folder / "plain") << "x";
  moved = MoveFinishedImage(folder / "plain", &error);
  ASSERT_TRUE(moved.has_value()) << error;
  EXPECT_EQ(*moved, folder / "plain-disc1");

  // The rename fails with ENOENT, which ends the search with a message that names the image.
  EXPECT_FALSE(MoveFinishedImage(folder / "missing.iso", &error).has_value());
  EXPECT_NE(error.find("missing.iso"), std::string::npos);
}

}  // namespace
}  // namespace cli
