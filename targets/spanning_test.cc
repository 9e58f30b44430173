// Spanning: the piece sink, the piece change and the room a new piece needs,
// on real destinations (a tmpfs of a few MiB when running as root) and on
// destinations whose free space the fault seam reports.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>

#include "catalog/catalog_store.h"
#include "catalog/file_node.h"
#include "container/container_set.h"
#include "container/piece_trailer.h"
#include "platform/fault_injection.h"
#include "platform/win_error.h"
#include "targets/next_piece.h"
#include "targets/piece_sink.h"
#include "targets/space_budget.h"
#include "targets/target_piece_io.h"
#include "targets/target_test_support.h"

namespace {

// Shared by the catalog's piece row and the records added through the hook, so that they belong to
// the same backup.
constexpr int64_t kBackupTime = 134100000000000000;

// One backup set in progress on a destination folder: the engine, the set,
// its records (the host entry and one large file being stored), the working
// catalog, and the write context of the file.
class SetInProgress {
 public:
  // `destination_folder` must end with a separator, as the file name is appended to it directly.
  explicit SetInProgress(const std::u16string& destination_folder) {
    CJobEngine& e = engine();
    e.m_Target.m_strContainerPath = destination_folder + u"Daily_4.KBF";
    file().m_nKind = kTargetLocalFile;
    file().m_strFileName = u"Daily_4.KBF";
    const SYSTEMTIME start{2026, 12, 5, 18, 10, 30, 15, 0};
    set_.Begin(e.m_Target.m_strContainerPath, start, false, u"", 0);
    catalog_.Open(catalog_folder_.Windows("Daily.CAL"));
    // The working piece is listed from the start under its working path. A piece change renames
    // this row to the closed piece's numbered path.
    catalog_.AddBackupFile(kBackupTime, e.m_Target.m_strContainerPath, 1, 0, 0, 0, u"");

    auto host = std::make_unique<BKFileNode>();
    host->SetName(u"HOST");
    host->SetType(kEntryTypeHost);
    host->SetFlags(1);
    host->SetPieceNumber(1);
    auto big = std::make_unique<BKFileNode>();
    big->SetName(u"big.bin");
    big->SetPath(u"C:\\data\\big.bin");
    big->SetType(kEntryTypeFile);
    // 50 MiB is more than any test here stores, so the file is still in progress at each cut.
    big->SetSize(50ull << 20);
    big->SetFlags(1);
    big->SetPieceNumber(1);
    records_.AddTail(std::move(host));
    // The links point at members of this object and the hook below captures `this`, so the object
    // has to stay where it is while the engine uses them.
    PieceChangeLinks& links = e.m_Target.m_Links;
    links.set = &set_;
    links.records = &records_;
    // The list takes ownership and hands back the plain pointer; `big` is empty from here on. The
    // host comes first, so the cut file is the second record.
    links.current_record = records_.AddTail(std::move(big));
    links.fragment_flags = 0x20;
    links.catalog = &catalog_;
    links.add_record = [this](BKFileNode& node) { return AddTestCatalogRecord(engine(), node, kBackupTime); };
    // Charges the index reserve for both records before Start sets up the budget, since Need
    // counts that reserve.
    for (const auto& record : records_) ReserveIndexEntry(TargetJobOf(e), record->GetName());
  }

  // The budget, the working file and the file's write context, as the driver
  // and the pump set them up.
  int32_t Start() {
    // The budget comes first: it sets m_dwlSpaceLeft, which the write context then takes as its
    // limit. A failed budget returns before a file is created.
    int32_t result = StartSpaceBudget(TargetJobOf(engine()), set_.description.size());
    if (result != 0) return result;
    result = file().CreateForWrite(TargetJobOf(engine()));
    context_.StartFile(engine().m_Target.m_dwlSpaceLeft);
    return result;
  }

  // Leaves `room` bytes in the piece for the file, as if earlier files had
  // taken the rest.
  void LeaveRoom(uint64_t room) {
    // Charges the difference: for a room of 3000, all but 3000 bytes of the space left. Call it
    // after Start and with no more room than is left, or the unsigned subtraction wraps. The
    // context is started again to pick up the smaller limit.
    ChargeStoredFile(TargetJobOf(engine()), engine().m_Target.m_dwlSpaceLeft - room);
    context_.StartFile(engine().m_Target.m_dwlSpaceLeft);
  }

  int32_t Sink(const std::vector<uint8_t>& chunk) {
    // The sink takes the count by address, so it gets a local copy and the chunk stays const.
    uint32_t count = static_cast<uint32_t>(chunk.size());
    return PieceSink(TargetJobOf(engine()), chunk.data(), &count, &context_);
  }

  // The room a next piece needs, from the state a piece change left.
  uint64_t Need() {
    const TargetState& target = engine().m_Target;
    // The description counts two bytes per character, and 10485760 is 10 MiB. Free space less this
    // sum is the m_dwlSpaceLeft of the next piece. It reads the current index reserve and catalog
    // size, so call it after the change it should describe.
    return target.m_dwIndexReserve + 2 * set_.description.size() + 302 + target.m_dwlCatalogSize +
           10485760;
  }

  std::vector<std::u16string> CatalogPieces() {
    std::list<BKBackupFileEntry> pieces;
    catalog_.ListBackupFiles(pieces);
    std::vector<std::u16string> paths;
    for (const auto& piece : pieces) paths.push_back(piece.path);
    return paths;
  }

  CJobEngine& engine() { return t_.engine; }
  TargetTestEngine& test_engine() { return t_; }
  TargetFile& file() { return t_.engine.m_Target.m_TargetFile; }
  ContainerSet& set() { return set_; }
  BKFileNodeList& records() { return records_; }
  CatalogStore& catalog() { return catalog_; }
  PieceWriteContext& context() { return context_; }
  const TempFolder& catalog_folder() const { return catalog_folder_; }

 private:
  TargetTestEngine t_;
  TempFolder catalog_folder_;
  ContainerSet set_;
  BKFileNodeList records_;
  CatalogStore catalog_;
  PieceWriteContext context_;
};

// Runs the cut of a file at a room of 3000 bytes: 1000 and 1999 bytes fit,
// the 1-byte chunk that reaches the limit goes to the next piece.
void CutAtTheLimit(SetInProgress& s, const TempFolder& destination) {
  ASSERT_EQ(s.Start(), 0);
  // The limit counts as reached at equality: 1000 + 1999 = 2999 stays below 3000, while one byte
  // more makes 3000 and starts a new piece.
  s.LeaveRoom(3000);
  const std::vector<uint8_t> a = PatternBytes(1000, 1);
  const std::vector<uint8_t> b = PatternBytes(1999, 2);
  const std::vector<uint8_t> c = PatternBytes(1, 3);
  ASSERT_EQ(s.Sink(a), 0);
  ASSERT_EQ(s.Sink(b), 0);
  EXPECT_FALSE(s.context().piece_changed);
  EXPECT_EQ(s.context().fragment_bytes, 2999u);
  // The whole chunk moves to the next piece; the sink does not split it at the limit.
  ASSERT_EQ(s.Sink(c), 0);
  EXPECT_TRUE(s.context().piece_changed);

  // The closed piece: the file's first 2999 bytes, then its trailer.
  const std::vector<uint8_t> first = ReadWholeFile(destination.Linux("Daily_4_001.KBF"));
  // More than 142 bytes must follow the data, and the last 142 begin with the mark checked below.
  ASSERT_GT(first.size(), 2999u + 142);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), first.begin()));
  EXPECT_TRUE(std::equal(b.begin(), b.end(), first.begin() + 1000));
  EXPECT_EQ(std::string(first.end() - 142, first.end() - 138), "ESET");
  // The next piece has no set header: the 1-byte chunk is at offset 0.
  EXPECT_EQ(ReadWholeFile(destination.Linux("Daily_4.KBF")), c);

  CJobEngine& e = s.engine();
  // The set's piece number and the target's sequence must move together. The piece list names
  // closed pieces only, so the working piece 2 is not in it.
  EXPECT_EQ(s.set().piece_number, 2);
  EXPECT_EQ(e.m_Target.m_byPieceSequence, 2);
  EXPECT_TRUE(s.set().split);
  EXPECT_EQ(s.set().piece_list,
            std::vector<std::u16string>{destination.Windows("Daily_4_001.KBF")});
  EXPECT_EQ(s.set().data_end, 0u);
  EXPECT_EQ(s.CatalogPieces(), std::vector<std::u16string>{destination.Windows("Daily_4_001.KBF")});

  // The cut portion and its continuation.
  ASSERT_EQ(s.records().GetCount(), 3u);
  // The records are now the host, the cut portion and its continuation, in that order.
  const BKFileNode& cut = **std::next(s.records().begin());
  EXPECT_EQ(cut.GetStoredLength(), 2999u);
  EXPECT_EQ(cut.GetCutSize(), 2999u);
  EXPECT_EQ(cut.GetCutMarker(), 1);
  EXPECT_EQ(cut.GetLastPortion(), 0u);
  EXPECT_EQ(cut.GetPieceNumber(), 1);
  EXPECT_EQ(cut.GetOffset(), 0u);
  // Holds both the 1 the record was made with and the 0x20 from the links' fragment flags.
  EXPECT_EQ(cut.GetFlags(), 0x23u);
  const BKFileNode* continuation = s.records().GetTail();
  // The link must move to the continuation, or later bytes would be credited to the portion in the
  // closed piece.
  EXPECT_EQ(e.m_Target.m_Links.current_record, continuation);
  EXPECT_EQ(continuation->GetPieceNumber(), 2);
  EXPECT_EQ(continuation->GetOffset(), 0u);
  // Still 0 although one byte is already in the piece: the sink counts it in the context, and the
  // record gets no length yet.
  EXPECT_EQ(continuation->GetStoredLength(), 0u);
  EXPECT_EQ(continuation->GetCutMarker(), 0);
  // The continuation carries the size of the portion before it.
  EXPECT_EQ(continuation->GetCutSize(), 2999u);
  EXPECT_EQ(continuation->GetName(), u"big.bin");

  // The sink's counters restart in the new piece.
  EXPECT_EQ(s.context().piece_written, 1u);
  EXPECT_EQ(s.context().position, 1u);
  EXPECT_EQ(s.context().fragment_bytes, 1u);
  EXPECT_EQ(s.context().space_limit, e.m_Target.m_dwlSpaceLeft);
  EXPECT_EQ(e.m_Target.m_TargetFile.m_dwlFileWritten, 1u);
  EXPECT_EQ(e.StopRequested(), 0);

  // The closed piece passes the trailer check of a restore.
  TargetTestEngine reader;
  reader.engine.m_Target.m_strContainerPath = destination.Windows("Daily_4_001.KBF");
  ASSERT_EQ(reader.engine.m_Target.m_TargetFile.OpenForRead(TargetJobOf(reader.engine)), 0);
  TargetPieceInput in(TargetJobOf(reader.engine));
  PieceTrailer trailer;
  EXPECT_EQ(CheckPieceTrailer(in, &trailer), 0);
  reader.engine.m_Target.m_TargetFile.Release();
}

TEST(SpanningTest, AChunkThatReachesTheLimitGoesToTheNextPiece) {
  fault_injection::ScopedFaults faults;
  TempFolder destination;
  fault_injection::SetFreeSpace(destination.Windows() + u"\\", 64ull << 20, 1ull << 30);
  SetInProgress s(destination.Windows() + u"\\");
  CutAtTheLimit(s, destination);
  // The fault seam keeps reporting 64 MiB however much is written, so the second piece's budget
  // can be computed exactly.
  EXPECT_EQ(s.engine().m_Target.m_dwlSpaceLeft, (64ull << 20) - s.Need());
}

TEST(SpanningTest, ASecondCutNumbersTheNextPieceAndListsBoth) {
  fault_injection::ScopedFaults faults;
  TempFolder destination;
  // After the first cut about 6 MiB are left for the second piece.
  fault_injection::SetFreeSpace(destination.Windows() + u"\\", 16ull << 20, 1ull << 30);
  SetInProgress s(destination.Windows() + u"\\");
  CutAtTheLimit(s, destination);
  const uint64_t room = s.engine().m_Target.m_dwlSpaceLeft;
  // The chunk count below depends on these two bounds.
  ASSERT_GT(room, 5ull << 20);
  ASSERT_LT(room, 6ull << 20);
  const uint32_t reserve_before = s.engine().m_Target.m_dwIndexReserve;

  const std::vector<uint8_t> chunk = PatternBytes(1 << 20, 9);
  // The first cut left the flag set, and the loop would not start. The bound of 8 chunks ends the
  // loop if no change comes.
  s.context().piece_changed = false;
  int chunks = 0;
  while (!s.context().piece_changed && chunks < 8) {
    ASSERT_EQ(s.Sink(chunk), 0);
    ++chunks;
  }
  // With the first byte, five chunks make 5242881 bytes, below the room; a sixth would make
  // 6291457, above it.
  ASSERT_EQ(chunks, 6);  // 1 + 5 MiB fit, the sixth chunk reaches the limit
  EXPECT_EQ(s.set().piece_number, 3);
  EXPECT_EQ(s.engine().m_Target.m_byPieceSequence, 3);
  // The second continuation reserves one more index entry: 116 bytes plus two for each of the 7
  // characters of big.bin, 130 in all.
  EXPECT_EQ(s.engine().m_Target.m_dwIndexReserve, reserve_before + 116 + 2 * 7);
  const std::vector<std::u16string> pieces = {destination.Windows("Daily_4_001.KBF"),
                                              destination.Windows("Daily_4_002.KBF")};
  EXPECT_EQ(s.set().piece_list, pieces);
  EXPECT_EQ(s.CatalogPieces(), pieces);

  // The records are the host, the first cut, the second cut and the continuation, so the second
  // cut is the last but one.
  const BKFileNode& second_cut = **std::prev(s.records().end(), 2);
  const uint64_t in_second = 1 + 5ull * chunk.size();
  EXPECT_EQ(second_cut.GetPieceNumber(), 2);
  // The marker numbers the cuts of the file: 1 for the first portion, 2 for this one.
  EXPECT_EQ(second_cut.GetCutMarker(), 2);
  EXPECT_EQ(second_cut.GetStoredLength(), in_second);
  EXPECT_EQ(second_cut.GetCutSize(), in_second);
  EXPECT_EQ(second_cut.GetOffset(), 0u);
  EXPECT_EQ(s.records().GetTail()->GetPieceNumber(), 3);
  // The size of the last portion alone, not a running total: the 2999 bytes of the first piece are
  // not added.
  EXPECT_EQ(s.records().GetTail()->GetCutSize(), in_second);

  const std::vector<uint8_t> second = ReadWholeFile(destination.Linux("Daily_4_002.KBF"));
  ASSERT_GT(second.size(), in_second + 142);
  EXPECT_EQ(second[0], PatternBytes(1, 3)[0]);
  // The fifth chunk starts after the single byte and four chunks, at offset 4194305.
  EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), second.begin() + 1 + 4 * chunk.size()));
  EXPECT_EQ(std::string(second.end() - 142, second.end() - 138), "ESET");
  EXPECT_EQ(ReadWholeFile(destination.Linux("Daily_4.KBF")), chunk);
}

// Free space shrinks as the pieces are written here, so the exact budget of the second piece is
// not compared.
TEST(SpanningTest, AChunkThatReachesTheLimitGoesToTheNextPieceOnARealVolume) {
  TmpfsMount tmpfs(40 << 20);
  if (!tmpfs.ok()) GTEST_SKIP() << "needs root to mount a tmpfs";
  SetInProgress s(tmpfs.folder().Windows() + u"\\");
  CutAtTheLimit(s, tmpfs.folder());
}

TEST(SpanningTest, ANewPieceNeedsMoreThanItsNeedPlus3MiB) {
  // Measured in a first run, because the need depends on the reserve and the catalog size a piece
  // change leaves. The inner block ends its faults and folder before the cases start.
  uint64_t need = 0;
  {
    fault_injection::ScopedFaults faults;
    TempFolder destination;
    fault_injection::SetFreeSpace(destination.Windows() + u"\\", 64ull << 20, 1ull << 30);
    SetInProgress s(destination.Windows() + u"\\");
    ASSERT_EQ(s.Start(), 0);
    s.LeaveRoom(100);
    // 100 bytes into a room of 100 reach the limit at once, so the piece changes before any of
    // them is stored.
    ASSERT_EQ(s.Sink(PatternBytes(100)), 0);
    need = s.Need();
  }
  const struct {
    uint64_t free_bytes;
    int32_t result;
  } cases[] = {{need + 3145728, kResultNoSpace}, {need + 3145729, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.free_bytes);
    fault_injection::ScopedFaults faults;
    TempFolder destination;
    fault_injection::SetFreeSpace(destination.Windows() + u"\\", c.free_bytes, 1ull << 30);
    SetInProgress s(destination.Windows() + u"\\");
    ASSERT_EQ(s.Start(), 0);
    s.LeaveRoom(100);
    EXPECT_EQ(s.Sink(PatternBytes(100)), c.result);
    // Confirms that the need of the first run holds for this one too, or the two limits would mean
    // nothing.
    EXPECT_EQ(s.Need(), need);
    EXPECT_EQ(s.engine().StopRequested(), c.result == 0 ? 0 : 1);
    // The full piece was closed and renamed either way.
    EXPECT_TRUE(std::filesystem::exists(destination.Linux("Daily_4_001.KBF")));
    // After a refusal no file has the working name: the old piece was renamed away and no new one
    // created.
    EXPECT_EQ(std::filesystem::exists(destination.Linux("Daily_4.KBF")), c.result == 0);
  }
}

TEST(SpanningTest, AFullRealVolumeRefusesTheNextPiece) {
  TmpfsMount tmpfs(24 << 20);
  if (!tmpfs.ok()) GTEST_SKIP() << "needs root to mount a tmpfs";
  SetInProgress s(tmpfs.folder().Windows() + u"\\");
  ASSERT_EQ(s.Start(), 0);
  // Fill the piece up to its limit in 1 MiB chunks; the chunk that reaches
  // it finds about 10 MiB left, less than a new piece needs.
  const std::vector<uint8_t> chunk = PatternBytes(1 << 20);
  int32_t result = 0;
  uint64_t stored = 0;
  // The bound ends the loop should the sink never refuse.
  while (result == 0 && stored < (24ull << 20)) {
    result = s.Sink(chunk);
    if (result == 0) stored += chunk.size();
  }
  EXPECT_EQ(result, kResultNoSpace);
  EXPECT_EQ(s.engine().StopRequested(), 1);
  // Set even though no new piece was opened, as the old one had already been closed.
  EXPECT_TRUE(s.context().piece_changed);
  // The 10 MiB part of the need is kept free, so less than 14 MiB can be stored.
  EXPECT_LT(stored, (24ull << 20) - 10485760);
  EXPECT_FALSE(std::filesystem::exists(tmpfs.folder().Linux("Daily_4.KBF")));
  const std::vector<uint8_t> piece = ReadWholeFile(tmpfs.folder().Linux("Daily_4_001.KBF"));
  EXPECT_GT(piece.size(), stored);  // the data and the trailer; the refused chunk is not in it
  EXPECT_EQ(std::string(piece.end() - 142, piece.end() - 138), "ESET");
}

TEST(SpanningTest, ARemovedDeviceFailsTheSinkWith4098) {
  fault_injection::ScopedFaults faults;
  TempFolder destination;
  fault_injection::SetFreeSpace(destination.Windows() + u"\\", 64ull << 20, 1ull << 30);
  SetInProgress s(destination.Windows() + u"\\");
  ASSERT_EQ(s.Start(), 0);
  // Ten bytes are far below the limit, so the failure comes from the write itself and not from a
  // piece change.
  fault_injection::FailCall("WriteFile", s.engine().m_Target.m_strContainerPath, ERROR_NOT_READY);
  EXPECT_EQ(s.Sink(PatternBytes(10)), kResultDeviceGone);
  EXPECT_TRUE(s.context().write_failed);
  EXPECT_EQ(s.context().result, kResultDeviceGone);
  EXPECT_EQ(s.engine().StopRequested(), 1);
  // A missing device stops the job without raising the system-error flag, though the log row keeps
  // the Win32 code.
  EXPECT_EQ(s.engine().SystemError(), 0);
  LogRow row = s.test_engine().Rows().back();
  EXPECT_EQ(row.msg, u"Write file error.");
  EXPECT_EQ(row.error_code, static_cast<int32_t>(ERROR_NOT_READY));
}

TEST(SpanningTest, ADestinationThatWentAwayCannotTakeTheNextPiece) {
  fault_injection::ScopedFaults faults;
  TempFolder destination;
  fault_injection::SetFreeSpace(destination.Windows() + u"\\", 64ull << 20, 1ull << 30);
  SetInProgress s(destination.Windows() + u"\\");
  // The first create (the job's start) works; the next piece cannot be made.
  fault_injection::FailCall("CreateFileW", s.engine().m_Target.m_strContainerPath,
                            ERROR_PATH_NOT_FOUND, 1);
  ASSERT_EQ(s.Start(), 0);
  s.LeaveRoom(10);
  EXPECT_EQ(s.Sink(PatternBytes(10)), kResultCannotOpen);
  EXPECT_EQ(s.engine().StopRequested(), 1);
  // The full piece is closed and renamed before the next one is created, so it survives under its
  // numbered name.
  EXPECT_TRUE(std::filesystem::exists(destination.Linux("Daily_4_001.KBF")));
  LogRow row = s.test_engine().Rows().back();
  EXPECT_EQ(row.msg, u"Create file error.");
  EXPECT_EQ(row.is_sys, 1);
  EXPECT_EQ(row.error_code, static_cast<int32_t>(ERROR_PATH_NOT_FOUND));
}

TEST(SpanningTest, AContainerPathWithoutADotCannotBeSplit) {
  fault_injection::ScopedFaults faults;
  TempFolder destination;
  fault_injection::SetFreeSpace(destination.Windows() + u"\\", 64ull << 20, 1ull << 30);
  SetInProgress s(destination.Windows() + u"\\");
  const std::u16string working = destination.Windows("Daily_4");
  // The constructor already used the path with a dot, so the target, the set and the catalog row
  // must change together, before Start creates the file.
  s.engine().m_Target.m_strContainerPath = working;
  s.set().container_path = working;
  s.catalog().RenameBackupFile(destination.Windows("Daily_4.KBF"), working);
  ASSERT_EQ(s.Start(), 0);
  s.LeaveRoom(10);
  EXPECT_EQ(s.Sink(PatternBytes(10)), kResultCannotOpen);
  EXPECT_EQ(s.engine().StopRequested(), 1);
  EXPECT_TRUE(std::filesystem::exists(destination.Linux("Daily_4")));
  // Neither the refused chunk nor a trailer was written: the name is found unusable before the
  // piece is closed.
  EXPECT_EQ(std::filesystem::file_size(destination.Linux("Daily_4")), 0u);
  EXPECT_EQ(s.CatalogPieces(), std::vector<std::u16string>{working});
}

TEST(SpanningTest, AFailedCatalogRenameEndsThePieceChange) {
  fault_injection::ScopedFaults faults;
  TempFolder destination;
  fault_injection::SetFreeSpace(destination.Windows() + u"\\", 64ull << 20, 1ull << 30);
  SetInProgress s(destination.Windows() + u"\\");
  // The cut record is added, then the catalog loses its piece table.
  s.engine().m_Target.m_Links.add_record = [&s](BKFileNode&) {
    sqlite3* db = nullptr;
    std::string linux_path;
    WindowsPathToLinux(s.catalog().CatalogPath(), &linux_path);
    sqlite3_open(linux_path.c_str(), &db);
    sqlite3_exec(db, "DROP TABLE backup_file", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
  };
  ASSERT_EQ(s.Start(), 0);
  s.LeaveRoom(10);
  // The SQLite code comes back unchanged as the sink's result, and the log row repeats it.
  EXPECT_EQ(s.Sink(PatternBytes(10)), SQLITE_ERROR);
  EXPECT_EQ(s.engine().StopRequested(), 1);
  EXPECT_EQ(s.engine().SystemError(), 1);
  LogRow row = s.test_engine().Rows().back();
  EXPECT_EQ(row.msg, u"Add catalog error.");
  EXPECT_EQ(row.is_sys, 1);
  EXPECT_EQ(row.error_code, SQLITE_ERROR);
  EXPECT_EQ(row.level, 3);
}

TEST(SpanningTest, ASetEndsBeforeA256thPiece) {
  fault_injection::ScopedFaults faults;
  TempFolder destination;
  fault_injection::SetFreeSpace(destination.Windows() + u"\\", 64ull << 20, 1ull << 30);
  SetInProgress s(destination.Windows() + u"\\");
  // Pieces 1 to 254 are closed; a piece an earlier number would wrap onto.
  const std::vector<uint8_t> earlier = PatternBytes(100, 9);
  WriteWholeFile(destination.Linux("Daily_4_001.KBF"), earlier);
  // Both counters are moved to the last number a set may have, so the next change would need a
  // 256th piece.
  s.set().piece_number = 255;
  s.engine().m_Target.m_byPieceSequence = 255;
  ASSERT_EQ(s.Start(), 0);
  s.LeaveRoom(10);
  EXPECT_EQ(s.Sink(PatternBytes(10)), kResultCannotOpen);
  EXPECT_EQ(s.engine().StopRequested(), 1);
  EXPECT_EQ(s.set().piece_number, 255) << "no piece number wraps";
  EXPECT_TRUE(std::filesystem::exists(destination.Linux("Daily_4.KBF"))) << "the piece keeps its name";
  EXPECT_FALSE(std::filesystem::exists(destination.Linux("Daily_4_255.KBF")));
  EXPECT_FALSE(std::filesystem::exists(destination.Linux("Daily_4_000.KBF")));
  // The existing piece must keep its content; a number that wrapped back to 1 would overwrite it.
  EXPECT_EQ(ReadWholeFile(destination.Linux("Daily_4_001.KBF")), earlier);
  LogRow row = s.test_engine().Rows().back();
  EXPECT_EQ(row.msg, u"A backup set holds at most 255 pieces.");
  EXPECT_EQ(row.error_code, kResultCannotOpen);
  EXPECT_EQ(row.level, 3);
}

}  // namespace
