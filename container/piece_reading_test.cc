/*
 * Checks what the restore side keeps and logs when it opens a piece. A small piece is written to a
 * temporary folder with the real trailer writer, read back as it is or with one byte changed, and
 * the rows collected by the memory channel are compared.
 */
#include "container/piece_reading.h"

#include <gtest/gtest.h>

#include "container/container_format.h"
#include "container/container_set.h"
#include "container/piece_file_for_test.h"
#include "include/kestrun.h"
#include "tests/support/memory_channel.h"

namespace {

using kestrun_test::MemoryChannel;

constexpr char16_t kPath[] = u"D:\\Backup\\Job_1.KBF";

// A one-piece set: 16 bytes of data, then its final trailer.
std::string WritePiece(const TempFolder& folder, const char16_t* password) {
  ContainerSet set;
  set.Begin(kPath, SYSTEMTIME{2026, 1, 4, 1, 0, 0, 0, 0}, true, password, 256);
  // The data is written straight to the file, so the set must be told its length by hand: the
  // trailer starts at byte 16.
  set.data_end = 16;
  TrailerRecord host;
  host.name = u"HOST";
  host.type = kEntryTypeHost;
  host.piece_number = 1;
  host.flags = 0x21;
  const std::string path = folder.Linux("piece.KBF");
  PieceFile file(path, true);
  std::vector<uint8_t> data(16, 0x55);
  EXPECT_EQ(file.Write(data.data(), static_cast<uint32_t>(data.size())), 0);
  EXPECT_EQ(WriteFinalTrailer(set, 0, {host}, file), 0);
  return path;
}

TEST(PieceReadingTest, AGoodPieceIsKeptAndNothingIsLogged) {
  TempFolder folder;
  PieceFile file(WritePiece(folder, u"secret"), false);
  ContainerState container;
  MemoryChannel channel(kJobKindRestore);
  ASSERT_EQ(CheckOpenedPieceTrailer(file, container, channel), 0);
  EXPECT_EQ(container.piece.password, u"secret");
  EXPECT_TRUE(channel.rows.empty());
  // Runs on the container filled above, so the flags, key size and password all come from the kept
  // piece.
  EXPECT_EQ(StartItemDecoding(container, channel, true), 0);
  EXPECT_TRUE(channel.rows.empty());
}

// A damaged piece is refused with 8106 and one error row of the job's kind,
// whichever kind of job reads it.
TEST(PieceReadingTest, ADamagedPieceIsLoggedWithTheJobsKind) {
  // Both kinds run the same steps in a folder of their own; only the kind expected in the row
  // differs.
  for (JobKind kind : {kJobKindBackup, kJobKindRestore}) {
    TempFolder folder;
    const std::string path = WritePiece(folder, u"");
    std::vector<uint8_t> bytes = ReadWholeFile(path);
    bytes[bytes.size() - kEndBlockSize] = 'X';  // the end block's tag
    WriteWholeFile(path, bytes);
    PieceFile file(path, false);
    ContainerState container;
    MemoryChannel channel(kind);
    EXPECT_EQ(CheckOpenedPieceTrailer(file, container, channel), kResultDamagedPiece);
    // Stops the test here when no row was logged, because the checks below index the first one.
    ASSERT_EQ(channel.rows.size(), 1u);
    EXPECT_EQ(channel.rows[0].error_code, kResultDamagedPiece);
    EXPECT_EQ(channel.rows[0].type, kind);
    EXPECT_EQ(channel.rows[0].level, kLogLevelError);
    EXPECT_EQ(channel.rows[0].message, u"The format of the file is damaged.");
    EXPECT_TRUE(channel.reports.empty());
  }
}

}  // namespace
