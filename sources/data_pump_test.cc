// The data pump and the restore side on a real destination folder: items are
// pumped through the engine's piece sink and target file into pieces (cut
// where the room runs out), the set gets its final trailer, and every item is
// read back piece by piece through the trailer check and the decoder.
#include "sources/data_pump.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>

#include "catalog/catalog_store.h"
#include "catalog/file_node.h"
#include "container/container_state.h"
#include "container/piece_reading.h"
#include "targets/set_trailer.h"
#include "platform/encrypted_raw.h"
#include "platform/fault_injection.h"
#include "platform/win_error.h"
#include "targets/space_budget.h"
#include "targets/target_piece_io.h"
#include "targets/target_test_support.h"

namespace {

// The one backup time used for the catalog: the constructor registers the backup under it and each
// record is added with it, so the two have to agree.
constexpr int64_t kBackupTime = 134100000000000000;

// Reads a real file in passes, as the backup stream of an item; or fails
// with ERROR_READ_FAULT once `fail_after` bytes were delivered.
class FileSource : public ItemSource {
 public:
  // With the default of -1 the source never fails on purpose, while 0 would fail the very first
  // read. If the file cannot be opened, the descriptor is -1 and the first read reports the error.
  explicit FileSource(const std::string& path, int64_t fail_after = -1)
      : fd_(open(path.c_str(), O_RDONLY)), fail_after_(fail_after) {}
  ~FileSource() override {
    if (fd_ >= 0) close(fd_);
  }
  int64_t ReadStream(uint8_t* buffer, uint32_t size) override {
    // Checked between passes, not within one, so the failure comes at exactly `fail_after` bytes
    // only if the passes add up to it. With passes of 1 MiB and a limit of 3 MiB, the fourth call
    // fails.
    if (fail_after_ >= 0 && delivered_ >= fail_after_) {
      SetLastError(ERROR_READ_FAULT);
      return -1;
    }
    ssize_t n = read(fd_, buffer, size);
    if (n < 0) {
      SetLastErrorFromErrno();
      return -1;
    }
    delivered_ += n;
    return n;
  }

 private:
  int fd_;
  int64_t fail_after_;
  int64_t delivered_ = 0;
};

// One way to store a set. The tests take `key_bits` of 0 to mean that the set is not encrypted,
// and the password is then empty.
struct Mode {
  const char* name;
  bool compressed;
  const char16_t* password;
  uint16_t key_bits;
};

// Some tests pick a mode by its index (0, 1, 2 and 5), so new modes belong at the end. Two
// passwords hold a character outside ASCII, so key derivation is also run on such text.
const Mode kModes[] = {
    {"plain", false, u"", 0},
    {"compressed", true, u"", 0},
    {"aes128", false, u"pass", 128},
    {"aes192", false, u"pass", 192},
    {"aes256", false, u"pass", 256},
    {"compressed+aes128", true, u"p\u00e4ss", 128},
    {"compressed+aes256", true, u"p\u00e4ss", 256},
};

// The same size and seed give the same bytes, so a test can build the expected content again.
// Blocks of 8192 bytes alternate: bytes 0 to 8191 are text, 8192 to 16383 noise, and so on. An
// input of 8192 bytes or less is therefore text only and does not depend on the seed.
std::vector<uint8_t> Input(size_t size, uint32_t seed) {
  // Text and noise in turns, so compression has both kinds of work.
  std::vector<uint8_t> v(size);
  std::mt19937 rng(seed);
  for (size_t i = 0; i < size; ++i) {
    v[i] = (i / 8192) % 2 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>("backup \n"[i % 8]);
  }
  return v;
}

// One backup set on a destination folder, driven as the backup job does.
class PumpedSet {
 public:
  // Wires the engine by hand: target names, set, catalog, and the links that a piece change works
  // through. `destination` is kept by reference and must outlive this object. The host record
  // comes first and is the current record until an item is stored.
  PumpedSet(const TempFolder& destination, const Mode& mode) : destination_(destination) {
    CJobEngine& e = engine();
    e.m_Target.m_strContainerPath = destination.Windows("Daily_4.KBF");
    e.m_Target.m_TargetFile.m_nKind = kTargetLocalFile;
    e.m_Target.m_TargetFile.m_strFileName = u"Daily_4.KBF";
    set().Begin(e.m_Target.m_strContainerPath, SYSTEMTIME{2026, 12, 5, 18, 10, 30, 15, 0},
                mode.compressed, mode.password, mode.key_bits);
    catalog_.Open(catalog_folder_.Windows("Daily.CAL"));
    catalog_.AddBackupFile(kBackupTime, e.m_Target.m_strContainerPath, 1, 0, 0, 0, u"");
    PieceChangeLinks& links = e.m_Target.m_Links;
    links.set = &set();
    links.records = &records_;
    links.catalog = &catalog_;
    // The callback captures `this`, and the links hold the addresses of members, so the object
    // must stay where it was built.
    links.add_record = [this](BKFileNode& node) { return AddTestCatalogRecord(engine(), node, kBackupTime); };
    auto host = std::make_unique<BKFileNode>();
    host->SetName(u"HOST");
    host->SetPath(u"HOST");
    host->SetType(kEntryTypeHost);
    host->SetFlags(1);
    host->SetPieceNumber(1);
    ReserveIndexEntry(TargetJobOf(e), host->GetName());
    links.current_record = records_.AddTail(std::move(host));
  }

  // Runs the steps in order and stops at the first failure: buffers, deflater and key, then the
  // space budget, then the target file. The constructor must already have begun the set, because
  // the key is derived from its password.
  int32_t Start() {
    int32_t result = PrepareDataPump(BackupJobOf(engine()));
    if (result == 0) result = StartSpaceBudget(TargetJobOf(engine()), set().description.size());
    if (result == 0) result = engine().m_Target.m_TargetFile.CreateForWrite(TargetJobOf(engine()));
    return result;
  }

  // Leaves `room` bytes in the current piece, as if earlier items took the rest.
  void LeaveRoom(uint64_t room) {
    // Charges the difference without writing anything: with 50 MiB left and a `room` of 40 MiB, 10
    // MiB are charged. `room` must not be larger than what is left.
    ChargeStoredFile(TargetJobOf(engine()), engine().m_Target.m_dwlSpaceLeft - room);
  }

  // Records an item as the walk does, pumps `bytes` from a real file and
  // adds the record to the catalog. Returns the pump's result.
  int32_t Store(const std::string& name, const std::vector<uint8_t>& bytes,
                int64_t fail_after = -1) {
    const std::string source = sources_.Linux(name);
    WriteWholeFile(source, bytes);
    auto record = std::make_unique<BKFileNode>();
    record->SetName(Utf8ToUtf16(name));
    record->SetPath(sources_.Windows(name));
    record->SetType(kEntryTypeFile);
    record->SetSize(bytes.size());
    // The pump adds its own flags to this value when the item closes, which is why a complete item
    // ends with 0x23 and not with the pump's flags alone.
    record->SetFlags(1);
    record->SetPieceNumber(set().piece_number);
    // The offset must be the end of the data before pumping starts: WriteFragment gets the stored
    // length by subtracting it from the position reached.
    record->SetOffset(set().data_end);
    if (!bytes.empty()) ++set().nonempty_files;
    ReserveIndexEntry(TargetJobOf(engine()), record->GetName());
    engine().m_Target.m_Links.current_record = records_.AddTail(std::move(record));
    FileSource file(source, fail_after);
    // The path serves only to report a read failure; the bytes come from `file`.
    int32_t result = PumpItemStream(BackupJobOf(engine()), sources_.Windows(name), file);
    if (result != 0) return result;
    // The current record is fetched again, because a piece change during the pump replaces it with
    // the record of the continuation.
    return AddTestCatalogRecord(engine(), *engine().m_Target.m_Links.current_record, kBackupTime);
  }

  // Records the file at `linux_path` and stores it with BackUpItem, reading
  // it through CBackupFile. Returns the pump's result.
  int32_t BackUp(const std::string& linux_path) {
    auto record = std::make_unique<BKFileNode>();
    record->SetName(Utf8ToUtf16(std::filesystem::path(linux_path).filename().string()));
    record->SetPath(LinuxPathToWindows(linux_path));
    record->SetType(kEntryTypeFile);
    record->SetFlags(1);
    record->SetPieceNumber(set().piece_number);
    record->SetOffset(set().data_end);
    ReserveIndexEntry(TargetJobOf(engine()), record->GetName());
    BKFileNode* current = records_.AddTail(std::move(record));
    engine().m_Target.m_Links.current_record = current;
    int32_t result = BackUpItem(BackupJobOf(engine()), current->GetPath());
    // The record added below is the one made before the pump ran, so this helper is for items that
    // stay within one piece.
    if (result != 0) return result;
    return AddTestCatalogRecord(engine(), *current, kBackupTime);
  }

  // The stored bytes of the single-portion item at `path`.
  std::vector<uint8_t> StoredBytes(const std::u16string& path) {
    std::vector<const BKFileNode*> portions = Portions(path);
    // An item cut across pieces, or one with no record, gives an empty result, so callers check
    // the size before they look at the bytes.
    if (portions.size() != 1) return {};
    std::string piece;
    WindowsPathToLinux(PiecePath(portions[0]->GetPieceNumber()), &piece);
    std::vector<uint8_t> all = ReadWholeFile(piece);
    const size_t offset = portions[0]->GetOffset();
    return std::vector<uint8_t>(all.begin() + offset,
                                all.begin() + offset + portions[0]->GetStoredLength());
  }

  const TempFolder& sources() const { return sources_; }

  // Must come before Restore, which checks the trailer of each piece it opens. The file is closed
  // even if the trailer could not be written, and the trailer's result is what the caller gets.
  int32_t Finish() {
    int32_t result = WriteFinalSetTrailer(TargetJobOf(engine()), 0);
    engine().m_Target.m_TargetFile.Close(TargetJobOf(engine()), nullptr);
    return result;
  }

  // The portions of the item at `path`, in order.
  std::vector<const BKFileNode*> Portions(const std::u16string& path) const {
    // The order is that in which the records were appended, and continuations are appended as
    // pieces change. The pointers belong to `records_` and must not outlive it.
    std::vector<const BKFileNode*> out;
    for (const auto& r : records_) {
      if (r->GetPath() == path) out.push_back(r.get());
    }
    return out;
  }

  std::u16string PiecePath(uint8_t piece) const {
    // The last piece keeps the working name and the earlier ones have names made from their
    // number. With three pieces, 3 gives the container path itself, while 1 and 2 go through
    // MakePieceName.
    if (piece == set_const().piece_number) return set_const().container_path;
    std::u16string name;
    MakePieceName(set_const().container_path, piece, &name);
    return name;
  }

  // Reads the item back: opens its pieces through the target file, checks
  // their trailers and decodes its portions in 64 KiB reads. `raw` gets the
  // stored bytes. 0 or the first failure.
  int32_t Restore(const std::string& name, std::vector<uint8_t>* out, std::vector<uint8_t>* raw,
                  int64_t cut_last_portion = 0) {
    CJobEngine& e = engine();
    TargetFile& file = e.m_Target.m_TargetFile;
    const std::vector<const BKFileNode*> portions = Portions(sources_.Windows(name));
    // Appends to the caller's vector, which is not cleared first; returning 0 lets decoding go on.
    auto sink = [out](const uint8_t* p, size_t n) {
      out->insert(out->end(), p, p + n);
      return 0;
    };
    // The loop points the container path at one piece after another. It has no early return, so
    // the path is put back after a failure too.
    const std::u16string saved_path = e.m_Target.m_strContainerPath;
    int32_t result = 0;
    for (size_t k = 0; k < portions.size() && result == 0; ++k) {
      const BKFileNode& portion = *portions[k];
      e.m_Target.m_strContainerPath = PiecePath(portion.GetPieceNumber());
      result = file.OpenForRead(TargetJobOf(e));
      TargetPieceInput in(TargetJobOf(e));
      if (result == 0) result = CheckOpenedPieceTrailer(in, e.m_Container, e);
      // Started once per item, not per portion: the compressed and encrypted stream runs on across
      // pieces, and the decoder's state has to carry over with it.
      if (result == 0 && k == 0) result = StartItemDecoding(e.m_Container, e, true);
      if (result == 0)
        result = file.Seek(TargetJobOf(e), static_cast<int64_t>(portion.GetOffset()), 0, true);
      uint64_t left = portion.GetStoredLength();
      // Shortens only what is read, not the record. With 100 stored bytes and a cut of 5, the
      // decoder gets 95 and is still told that they are the end of the item.
      if (k + 1 == portions.size()) left -= static_cast<uint64_t>(cut_last_portion);
      std::vector<uint8_t> chunk(65536);
      // Runs at least once, even for a portion of length 0, so that the decoder of an empty item
      // still gets its final call.
      while (result == 0) {
        DWORD want = static_cast<DWORD>(std::min<uint64_t>(chunk.size(), left));
        DWORD got = 0;
        result = file.Read(TargetJobOf(e), chunk.data(), want, &got);
        if (result != 0 || got != want) break;
        left -= got;
        raw->insert(raw->end(), chunk.begin(), chunk.begin() + got);
        // Both conditions are needed: the end of a cut portion is not the end of the item, and a
        // chunk in the middle of the last portion is not either.
        const bool final = left == 0 && portion.GetLastPortion() == 1;
        result = DecodeChunk(e.m_Container.pump, e, chunk.data(), got, final, sink);
        if (left == 0) break;
      }
      file.Release();
    }
    e.m_Target.m_strContainerPath = saved_path;
    return result;
  }

  CJobEngine& engine() { return t_.engine; }
  ContainerSet& set() { return t_.engine.m_Container.set; }
  const ContainerSet& set_const() const { return t_.engine.m_Container.set; }
  TargetTestEngine& test_engine() { return t_; }
  BKFileNodeList& records() { return records_; }

 private:
  const TempFolder& destination_;
  TargetTestEngine t_;
  TempFolder catalog_folder_;
  TempFolder sources_;
  BKFileNodeList records_;
  // Declared after its folder, so that it is destroyed before the folder is.
  CatalogStore catalog_;
};

TEST(DataPumpTest, RoundTripsEveryModeAcrossPieces) {
  // The small sizes lie around the 16-byte cipher block, where padding changes the stored length;
  // 0 checks that an empty item still gets a complete record; 6 MiB is large enough to be cut.
  const size_t sizes[] = {0, 1, 15, 16, 17, 16384, 6u << 20};
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    fault_injection::ScopedFaults faults;
    TempFolder destination;
    // Every new piece gets a little more than the 3 MiB a piece must offer.
    fault_injection::SetFreeSpace(destination.Windows() + u"\\", (14ull << 20) + (600u << 10), 1ull << 30);
    PumpedSet s(destination, mode);
    ASSERT_EQ(s.Start(), 0);
    s.LeaveRoom(40ull << 20);  // the first piece holds the small items
    std::vector<std::vector<uint8_t>> inputs;
    for (size_t i = 0; i < std::size(sizes); ++i) {
      inputs.push_back(Input(sizes[i], static_cast<uint32_t>(i)));
      if (sizes[i] > (1u << 20)) s.LeaveRoom(1u << 20);  // the big one is cut
      ASSERT_EQ(s.Store("item" + std::to_string(i), inputs.back()), 0) << sizes[i];
    }
    ASSERT_EQ(s.Finish(), 0);
    EXPECT_GE(s.set().piece_number, 3) << "the big item spans three pieces or more";

    for (size_t i = 0; i < std::size(sizes); ++i) {
      SCOPED_TRACE(sizes[i]);
      const std::string name = "item" + std::to_string(i);
      std::vector<uint8_t> back, raw;
      ASSERT_EQ(s.Restore(name, &back, &raw), 0);
      EXPECT_TRUE(back == inputs[i]);
      // The record of the last portion: complete, with the CRC of every
      // stored byte across pieces.
      const BKFileNode* last = nullptr;
      uint64_t stored = 0;
      for (const auto& r : s.records()) {
        if (r->GetName() == Utf8ToUtf16(name)) {
          // Adds up the portions of the item, and `last` ends up as the final one because the
          // records are in the order of storing.
          stored += r->GetStoredLength();
          last = r.get();
        }
      }
      ASSERT_NE(last, nullptr);
      EXPECT_EQ(last->GetLastPortion(), 1u);
      EXPECT_EQ(last->GetFlags(), 0x23u);
      EXPECT_EQ(last->GetCrcKept(), 1u);
      // An empty item of a plain set has no stored bytes, and its CRC is expected to be 0.
      uint32_t crc = raw.empty() ? 0 : static_cast<uint32_t>(crc32_z(0, raw.data(), raw.size()));
      EXPECT_EQ(last->GetCrc(), crc);
      EXPECT_EQ(stored, raw.size());
      if (mode.key_bits != 0 && !mode.compressed) {
        // The 8 bytes are the seed. Padding adds 1 to 16 bytes, so a size that is a multiple of 16
        // gains a full block: 16384 bytes become 8 + 16 * 1025 = 16408.
        EXPECT_EQ(stored, 8 + 16 * (sizes[i] / 16 + 1));  // 24 for 0..15, 40 for 16 and 17
      } else if (mode.key_bits == 0 && !mode.compressed) {
        EXPECT_EQ(stored, sizes[i]);
      }
    }
    // Every item starts with the set's seed.
    if (mode.key_bits != 0) {
      std::vector<uint8_t> back, raw0, raw5;
      ASSERT_EQ(s.Restore("item0", &back, &raw0), 0);
      ASSERT_EQ(s.Restore("item5", &back, &raw5), 0);
      EXPECT_TRUE(std::equal(raw0.begin(), raw0.begin() + 8, raw5.begin()));
    }
    // The set's total grows fragment by fragment and the record lengths are set as portions close,
    // so equal sums show that no cut loses or doubles bytes.
    EXPECT_EQ(s.set().total_stored, [&] {
      uint64_t total = 0;
      for (const auto& r : s.records()) total += r->GetStoredLength();
      return total;
    }());
  }
}

// Follows one 7 MiB item through a plain set, where stored bytes equal source bytes, and checks
// the fields that tell a cut portion from the final one.
TEST(DataPumpTest, CutPortionsAndTheirRecords) {
  fault_injection::ScopedFaults faults;
  TempFolder destination;
  fault_injection::SetFreeSpace(destination.Windows() + u"\\", (14ull << 20) + (600u << 10), 1ull << 30);
  PumpedSet s(destination, kModes[0]);
  ASSERT_EQ(s.Start(), 0);
  s.LeaveRoom(1u << 20);
  std::vector<uint8_t> input = Input(7u << 20, 5);
  ASSERT_EQ(s.Store("big", input), 0);
  ASSERT_EQ(s.Finish(), 0);
  std::vector<const BKFileNode*> portions;
  for (const auto& r : s.records()) {
    if (r->GetName() == u"big") portions.push_back(r.get());
  }
  // Stops here if there are fewer portions, since the checks below need a first, a middle and a
  // last one.
  ASSERT_GE(portions.size(), 3u);
  uint64_t stored = 0;
  for (size_t k = 0; k < portions.size(); ++k) {
    const BKFileNode& p = *portions[k];
    stored += p.GetStoredLength();
    EXPECT_EQ(p.GetPieceNumber(), k + 1);
    if (k + 1 < portions.size()) {
      EXPECT_EQ(p.GetLastPortion(), 0u);
      // The marker counts the cuts from 1: with three portions the values are 1, 2 and, for the
      // last, 0.
      EXPECT_EQ(p.GetCutMarker(), k + 1);
      EXPECT_EQ(p.GetCutSize(), p.GetStoredLength());
      // A cut portion carries the flags of a closed record too, so the flags do not show that more
      // follows; the last-portion field does.
      EXPECT_EQ(p.GetFlags() & 0x23u, 0x23u);
    } else {
      EXPECT_EQ(p.GetLastPortion(), 1u);
      EXPECT_EQ(p.GetCutMarker(), 0);
    }
    if (k > 0) {
      // Continuations begin at the very start of their piece, whereas the first portion follows
      // what the piece already holds.
      EXPECT_EQ(p.GetOffset(), 0u);
    } else {
      // No piece is filled to its limit: the cut portion is below its room.
      EXPECT_LT(p.GetStoredLength(), 1u << 20);
    }
  }
  EXPECT_EQ(stored, input.size());
  std::vector<uint8_t> back, raw;
  ASSERT_EQ(s.Restore("big", &back, &raw), 0);
  EXPECT_TRUE(back == input);
  // The final trailer lists every piece, the working name last.
  EXPECT_EQ(s.set().piece_list.size(), portions.size());
  EXPECT_EQ(s.set().piece_list.back(), s.engine().m_Target.m_strContainerPath);
}

TEST(DataPumpTest, ReadFailureKeepsWhatWasReadAndReportsTheItem) {
  TempFolder destination;
  PumpedSet s(destination, kModes[1]);
  ASSERT_EQ(s.Start(), 0);
  std::vector<uint8_t> input = Input(4u << 20, 9);
  // The source fails after 3 MiB of 4. The result is still 0, because a read failure concerns the
  // item and not the job.
  ASSERT_EQ(s.Store("flaky", input, 3145728), 0);
  ASSERT_EQ(s.Finish(), 0);
  const BKFileNode* record = s.records().GetTail();
  // The 0x23 of a complete item plus 0x10 for the read failure.
  EXPECT_EQ(record->GetFlags(), 0x33u);
  std::vector<uint8_t> back, raw;
  // What was read before the failure must form a stream that decodes to its end, which it does
  // only because the encoder is finished after the failure.
  ASSERT_EQ(s.Restore("flaky", &back, &raw), 0);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), input.begin()));
  EXPECT_EQ(back.size(), 3145728u);
  EXPECT_EQ(s.engine().m_dwSkippedCount, 1u);
  bool warned = false;
  for (const LogRow& row : s.test_engine().Rows()) {
    if (row.level == 2 && row.error_code == static_cast<int32_t>(ERROR_READ_FAULT)) warned = true;
  }
  EXPECT_TRUE(warned);
}

TEST(DataPumpTest, ProgressAndCancel) {
  TempFolder destination;
  PumpedSet s(destination, kModes[1]);
  ASSERT_EQ(s.Start(), 0);
  // Progress counts source bytes, not stored ones, so compression does not matter here: 4 MiB of 8
  // MiB is 4194304 * 100 / 8388608 = 50.
  s.engine().m_Container.pump.m_dwlTotalBytes = 8u << 20;
  ASSERT_EQ(s.Store("first", Input(4u << 20, 1)), 0);
  uint32_t last_percentage = 0;
  for (const SeenReport& r : s.test_engine().host.reports) {
    if (r.kind == 0 && r.code == 5) last_percentage = r.percentage;
  }
  EXPECT_EQ(last_percentage, 50u);
  // The host answers 7 to the next report: the item and the job stop.
  s.test_engine().host.answers.assign(s.test_engine().host.reports.size(), 0);
  s.test_engine().host.answers.push_back(7);
  // The host's answer comes back unchanged through WriteFragment, the encoder and PumpItemStream,
  // and Store returns before it adds the record to the catalog.
  EXPECT_EQ(s.Store("second", Input(1u << 20, 2)), 7);
  EXPECT_EQ(s.engine().StopRequested(), 1);
  bool logged = false;
  for (const LogRow& row : s.test_engine().Rows()) {
    if (row.msg == u"User Canceled." && row.error_code == 7 && row.level == 3) logged = true;
  }
  EXPECT_TRUE(logged);
}

TEST(DataPumpTest, DamagedStoredStreamsFailTheItemWith99) {
  for (const Mode& mode : kModes) {
    if (!mode.compressed && mode.key_bits == 0) continue;  // plain bytes carry no structure
    SCOPED_TRACE(mode.name);
    TempFolder destination;
    PumpedSet s(destination, mode);
    ASSERT_EQ(s.Start(), 0);
    ASSERT_EQ(s.Store("item", Input(200000, 3)), 0);
    ASSERT_EQ(s.Finish(), 0);
    std::vector<uint8_t> back, raw;
    EXPECT_EQ(s.Restore("item", &back, &raw, 5), 99);  // the last 5 stored bytes missing
    bool logged = false;
    for (const LogRow& row : s.test_engine().Rows()) {
      if (row.msg == u"Compress data error." && row.level == 3) logged = true;
    }
    EXPECT_TRUE(logged);
  }
}

TEST(DataPumpTest, DamagedPieceIsReported) {
  TempFolder destination;
  PumpedSet s(destination, kModes[2]);
  ASSERT_EQ(s.Start(), 0);
  ASSERT_EQ(s.Store("item", Input(1000, 3)), 0);
  ASSERT_EQ(s.Finish(), 0);
  // Finish has closed the piece, so it can be read whole, changed in one byte and written back.
  std::vector<uint8_t> piece = ReadWholeFile(destination.Linux("Daily_4.KBF"));
  piece[piece.size() - 142] = 'X';
  WriteWholeFile(destination.Linux("Daily_4.KBF"), piece);
  std::vector<uint8_t> back, raw;
  // Restore checks the trailer before it starts decoding, so this failure is expected to come from
  // the piece and not from the item.
  EXPECT_EQ(s.Restore("item", &back, &raw), 8106);
  bool logged = false;
  for (const LogRow& row : s.test_engine().Rows()) {
    if (row.msg == u"The format of the file is damaged." && row.error_code == 8106) logged = true;
  }
  EXPECT_TRUE(logged);
}

TEST(BackUpItemTest, ReadsSourcesThroughTheBackupStream) {
  TempFolder destination;
  PumpedSet s(destination, kModes[5]);  // compressed and encrypted
  ASSERT_EQ(s.Start(), 0);
  const std::vector<uint8_t> content = Input(5u << 20, 4);
  const std::string plain = s.sources().Linux("plain.bin");
  WriteWholeFile(plain, content);
  ASSERT_EQ(s.BackUp(plain), 0);
  const BKFileNode& record = *s.records().GetTail();
  // The flags are the same as for an item pumped from a plain file source, since both take the
  // path through PumpItemStream.
  EXPECT_EQ(record.GetFlags(), 0x23u);
  EXPECT_EQ(s.engine().m_Container.pump.item_read > content.size(), true)
      << "the backup stream carries headers and metadata besides the content";

  // An encrypted file goes in as its raw stream, untouched by this system's
  // compression and cipher.
  const std::string efs = s.sources().Linux("secret.txt");
  // Set up before the file is marked and backed up, so that the raw export finds its keys below
  // the test's own folder; it stays in force until the test ends.
  kestrun_test::ScopedKeyHome key_home(destination.Linux("keys"));
  WriteWholeFile(efs, Input(70000, 8));
  // The attribute marks the file as encrypted, which sends BackUpItem to the raw export. It can
  // only be set once the file exists.
  ASSERT_EQ(setxattr(efs.c_str(), "user.kestrun.efs", "1", 1, 0), 0);
  ASSERT_EQ(s.BackUp(efs), 0);
  const BKFileNode& raw_record = *s.records().GetTail();
  // The 0x23 of a complete item plus 0x100 for a raw stream.
  EXPECT_EQ(raw_record.GetFlags(), 0x123u);
  EXPECT_EQ(raw_record.GetCrcKept(), 1u);
  ASSERT_EQ(s.Finish(), 0);

  std::vector<uint8_t> back, raw;
  ASSERT_EQ(s.Restore("plain.bin", &back, &raw), 0);
  // The decoded backup stream holds the file's content whole.
  auto found = std::search(back.begin(), back.end(), content.begin(), content.end());
  EXPECT_NE(found, back.end());
  // Read straight from the piece and not through Restore, because a raw item in this compressed
  // and encrypted set has not been through either step and must not be decoded.
  std::vector<uint8_t> stored = s.StoredBytes(raw_record.GetPath());
  ASSERT_GE(stored.size(), 8u);
  EXPECT_EQ(std::string(stored.begin(), stored.begin() + 8), kRawStreamMagic);
  // ExportChunk extends the CRC over the bytes exactly as they are written, so it must match one
  // taken over the stored bytes.
  EXPECT_EQ(raw_record.GetCrc(), static_cast<uint32_t>(crc32_z(0, stored.data(), stored.size())));
}

TEST(BackUpItemTest, DriveRootsAndMissingSources) {
  TempFolder destination;
  PumpedSet s(destination, kModes[1]);
  ASSERT_EQ(s.Start(), 0);
  // A drive root gets its record and no data, without any report.
  BKFileNode* root = s.records().GetTail();
  const uint64_t end_before = s.set().data_end;
  // The path has three characters, and BackUpItem returns before opening anything when there are
  // fewer than four.
  EXPECT_EQ(BackUpItem(BackupJobOf(s.engine()), u"C:\\"), 0);
  EXPECT_EQ(root->GetFlags(), 1u);
  EXPECT_EQ(s.set().data_end, end_before);
  EXPECT_EQ(s.engine().m_dwSkippedCount, 0u);
  // A source that cannot be opened is reported, flagged and skipped.
  ASSERT_EQ(s.BackUp(s.sources().Linux("missing.txt")), 0);
  // The 1 that BackUp set plus 0x10 for the failure. The closing flag 0x02 is missing because no
  // fragment was written.
  EXPECT_EQ(s.records().GetTail()->GetFlags(), 0x11u);
  EXPECT_EQ(s.engine().m_dwSkippedCount, 1u);
  // The open failed before any data was pumped, so the next item would start at the same position.
  EXPECT_EQ(s.set().data_end, end_before);
  bool warned = false;
  for (const LogRow& row : s.test_engine().Rows()) {
    // BackUpItem keeps the error of its second attempt to open while it switches the identity
    // back, so the log shows the cause and not a later code.
    if (row.level == 2 && row.error_code == static_cast<int32_t>(ERROR_FILE_NOT_FOUND))
      warned = true;
  }
  EXPECT_TRUE(warned);
}

}  // namespace
