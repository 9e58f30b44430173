// The look-ahead of a compressed backup against the real walk, pump, piece
// and worker pool: what it stores is byte for byte what the job thread
// stores without it (under the cipher, whose padding is random, the same
// deflate stream), whatever the files do in between, and a walk that ends
// early leaves nothing behind.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "container/cipher_state.h"
#include "container/item_deflater.h"
#include "platform/processors.h"
#include "platform/times.h"
#include "sources/backup_walk.h"
#include "sources/data_pump.h"
#include "sources/deflate_ahead_pool.h"
#include "sources/source_test_fixture.h"
#include "targets/catalog_lifecycle.h"

namespace {

struct Mode {
  const char* name;
  const char16_t* password;
  uint16_t key_bits;
};

const Mode kModes[] = {{"compressed", u"", 0}, {"compressed_aes256", u"p\u00e4ss", 256}};

// Passes everything to the pool and counts the streams it handed out; calls
// `on_claim` when the walk comes to a file, before the job thread reads it.
class CountingAhead : public DeflateAhead {
 public:
  explicit CountingAhead(std::unique_ptr<DeflateAhead> inner) : inner_(std::move(inner)) {}
  bool Wants(uint64_t size) const override { return inner_->Wants(size); }
  bool Submit(std::u16string_view path, uint64_t size) override { return inner_->Submit(path, size); }
  void Claim(std::u16string_view path) override {
    inner_->Claim(path);
    if (on_claim) on_claim(path);
  }
  void Clear() override { inner_->Clear(); }
  bool Take(const uint8_t* input, size_t length, const uint8_t** out, size_t* out_length) override {
    const bool taken = inner_->Take(input, length, out, out_length);
    if (taken) ++taken_;
    return taken;
  }
  int taken() const { return taken_; }
  std::function<void(std::u16string_view)> on_claim;

 private:
  std::unique_ptr<DeflateAhead> inner_;
  int taken_ = 0;
};

std::string Noise(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (size_t at = 0; at < size; at += sizeof(uint32_t)) {
    const uint32_t word = rng();
    std::memcpy(bytes.data() + at, &word, std::min(sizeof(word), size - at));
  }
  return bytes;
}

std::string Text(size_t size) {
  std::string bytes;
  bytes.reserve(size);
  while (bytes.size() < size) bytes += "a line of a log file that repeats\n";
  bytes.resize(size);
  return bytes;
}

// The file contents of the fixture tree: every side of the size threshold
// and of the one-call limit (whose input holds the stream headers too), in
// both kinds of content.
struct FileCase {
  const char* name;
  std::string content;
};

const std::vector<FileCase>& MixedFiles() {
  const size_t limit = ItemDeflater::kDefaultLimit;
  static const std::vector<FileCase> files = {
      {"empty", ""},
      {"tiny", "tiny"},
      {"under-threshold", Text(4095)},
      {"at-threshold", Noise(4096, 1)},
      {"over-threshold", Text(4097)},
      {"text-1m", Text(1 << 20)},
      {"noise-1m", Noise(1 << 20, 2)},
      {"just-under-limit", Noise(limit - 8192, 3)},
      {"at-limit", Text(limit)},
      {"over-limit", Noise(limit + 1, 4)},
  };
  return files;
}

class DeflateAheadWalkTest : public SourceTest, public ::testing::WithParamInterface<Mode> {
 protected:
  DeflateAheadWalkTest() {
    // Workers even on a machine with one processor.
    SetProcessorCountForTesting(4);
    const std::string destination = host_folder.path() + "/dest";
    mkdir(destination.c_str(), 0755);
    engine.m_Job.m_strDestinationFolder = LinuxPathToWindows(destination) + u"\\";
    engine.m_Target.m_strContainerPath = engine.m_Job.m_strDestinationFolder + u"Set_1.KBF";
    piece_path_ = destination + "/Set_1.KBF";
    engine.m_Job.m_nTargetKind = 1;
    engine.m_Target.m_TargetFile.m_nKind = 1;
    GetLocalTime(&engine.m_Job.m_JobStartTime);
    set.Begin(engine.m_Target.m_strContainerPath, engine.m_Job.m_JobStartTime, true,
              GetParam().password, GetParam().key_bits);
    EXPECT_EQ(PrepareDataPump(BackupJobOf(engine)), 0);
    EXPECT_EQ(engine.m_Target.m_TargetFile.CreateForWrite(TargetJobOf(engine)), 0);
    engine.m_Target.m_Links.add_record = [this](BKFileNode& r) {
      return AddToCatalog(CatalogJobOf(engine), r);
    };
    // The pool made for the job, counted.
    PumpState& pump = engine.m_Container.pump;
    EXPECT_NE(pump.ahead, nullptr);
    auto counting = std::make_unique<CountingAhead>(std::move(pump.ahead));
    ahead_ = counting.get();
    pump.ahead = std::move(counting);
    pump.whole.SetAhead(ahead_);
  }
  ~DeflateAheadWalkTest() override {
    engine.m_Target.m_TargetFile.Release();
    ReleaseDataPump(BackupJobOf(engine));
    SetProcessorCountForTesting(0);
  }

  // Walks `folder` with the look-ahead as the job has it.
  int32_t WalkWithAhead(const std::string& folder) {
    return BackupSelection(BackupJobOf(engine), Src(folder));
  }
  // Walks `folder` with no look-ahead, as on a machine with one processor.
  int32_t WalkInline(const std::string& folder) {
    PumpState& pump = engine.m_Container.pump;
    pump.whole.SetAhead(nullptr);
    pump.ahead.reset();
    ahead_ = nullptr;
    return BackupSelection(BackupJobOf(engine), Src(folder));
  }

  const BKFileNode* RecordOf(const std::u16string& path) const {
    for (const auto& r : records) {
      if (r->GetPath() == path) return r.get();
    }
    return nullptr;
  }

  // The stored bytes of the item at `path`: its portion of the piece, whose
  // data area starts at offset 0.
  std::string StoredBytes(const std::u16string& path) {
    EXPECT_EQ(engine.m_Target.m_TargetFile.WriteOutHeld(TargetJobOf(engine)), 0);
    const BKFileNode* record = RecordOf(path);
    if (record == nullptr) return "(no record)";
    std::ifstream in(piece_path_, std::ios::binary);
    std::string portion(record->GetStoredLength(), '\0');
    in.seekg(static_cast<std::streamoff>(record->GetOffset()));
    in.read(portion.data(), static_cast<std::streamsize>(portion.size()));
    return in ? portion : "(outside the piece)";
  }

  static bool Encrypted() { return GetParam().key_bits != 0; }

  // What must be the same for an item stored with and without the
  // look-ahead: the stored bytes of a compressed set; of an encrypted one,
  // whose padding is random, the deflate stream under the cipher.
  std::string Comparable(const std::u16string& path) {
    const std::string stored = StoredBytes(path);
    if (!Encrypted()) return stored;
    CipherState cipher;
    cipher.DeriveKeyFromPassword(GetParam().password, GetParam().key_bits);
    std::string plain(CipherState::MaxOutput(stored.size()), '\0');
    size_t length = 0;
    if (cipher.Decrypt(reinterpret_cast<const uint8_t*>(stored.data()), stored.size(), true,
                       reinterpret_cast<uint8_t*>(plain.data()), plain.size(), &length) != 0) {
      return "(cannot be decrypted)";
    }
    plain.resize(length);
    return plain;
  }

  // The catalogued facts of an item, everything but its path and offset;
  // the CRC (of the stored bytes) where they are the same.
  static std::string Facts(const BKFileNode& r) {
    return std::to_string(r.GetSize()) + "/" + std::to_string(r.GetStoredLength()) + "/" +
           std::to_string(r.GetFlags()) + "/" + std::to_string(Encrypted() ? 0 : r.GetCrc()) + "/" +
           std::to_string(r.GetAttributes());
  }

  // The regular files of `folder` in the order its listing gives them.
  std::vector<std::string> ListingOrder(const std::string& folder) const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(tree.Linux(folder).c_str())) {
      while (struct dirent* entry = readdir(dir)) {
        if (entry->d_type == DT_REG) names.push_back(entry->d_name);
      }
      closedir(dir);
    }
    return names;
  }

  CountingAhead* ahead_ = nullptr;
  std::string piece_path_;
};

TEST_P(DeflateAheadWalkTest, StoresTheSameBytesAsTheJobThreadAlone) {
  tree.MakeFolder("ahead");
  tree.MakeFolder("inline");
  for (const FileCase& file : MixedFiles()) {
    tree.WriteFile(std::string("ahead/") + file.name, file.content);
    tree.WriteFile(std::string("inline/") + file.name, file.content);
  }
  ASSERT_EQ(WalkWithAhead("ahead"), 0);
  // The comparison means something only when streams came from the pool.
  EXPECT_GT(ahead_->taken(), 0);
  ASSERT_EQ(WalkInline("inline"), 0);

  for (const FileCase& file : MixedFiles()) {
    const BKFileNode* with = RecordOf(Src(std::string("ahead/") + file.name));
    const BKFileNode* without = RecordOf(Src(std::string("inline/") + file.name));
    ASSERT_NE(with, nullptr) << file.name;
    ASSERT_NE(without, nullptr) << file.name;
    EXPECT_EQ(Facts(*with), Facts(*without)) << file.name;
    EXPECT_EQ(with->GetFlags() & 0x10u, 0u) << file.name;
    EXPECT_TRUE(Comparable(with->GetPath()) == Comparable(without->GetPath())) << file.name;
  }
  EXPECT_EQ(engine.m_dwSkippedCount, 0u);
}

TEST_P(DeflateAheadWalkTest, AFileChangedAfterTheWorkerReadItIsStoredAsTheJobThreadReadsIt) {
  tree.MakeFolder("ahead");
  tree.MakeFolder("inline");
  for (int i = 0; i < 12; ++i) tree.WriteFile("ahead/f" + std::to_string(i), Text(65536));
  const std::vector<std::string> order = ListingOrder("ahead");
  ASSERT_EQ(order.size(), 12u);
  // Large files first in the listing give the workers time to finish the
  // last three before the walk comes to them; those change in between.
  for (size_t i = 0; i < 9; ++i) tree.WriteFile("ahead/" + order[i], Noise(2 << 20, i));
  std::string flipped = Text(65536);
  flipped[40000] = '#';
  const std::map<std::string, std::string> changed = {
      {order[9], flipped}, {order[10], Text(30000)}, {order[11], Text(65536) + "more"}};
  ahead_->on_claim = [&](std::u16string_view path) {
    for (const auto& [name, content] : changed) {
      if (path == Src("ahead/" + name)) tree.WriteFile("ahead/" + name, content);
    }
  };
  ASSERT_EQ(WalkWithAhead("ahead"), 0);
  EXPECT_GT(ahead_->taken(), 0);
  for (const auto& [name, content] : changed) tree.WriteFile("inline/" + name, content);
  ASSERT_EQ(WalkInline("inline"), 0);

  for (const auto& [name, content] : changed) {
    const BKFileNode* with = RecordOf(Src("ahead/" + name));
    const BKFileNode* without = RecordOf(Src("inline/" + name));
    ASSERT_NE(with, nullptr) << name;
    ASSERT_NE(without, nullptr) << name;
    EXPECT_EQ(with->GetSize(), 65536u) << name;  // the listing's size, as without look-ahead
    EXPECT_EQ(with->GetFlags() & 0x10u, 0u) << name;
    EXPECT_EQ(with->GetStoredLength(), without->GetStoredLength()) << name;
    EXPECT_TRUE(Comparable(with->GetPath()) == Comparable(without->GetPath())) << name;
  }
}

// Answers `answer` to the walk's first report of `path`, 0 to every other.
struct CancellingHost {
  std::u16string path;
  int32_t answer;
  static int32_t Callback(StatusRecord* record, void* user_data, void*) {
    auto* host = static_cast<CancellingHost*>(user_data);
    if (record->kind == 0 && record->code == 5 && record->text1 != nullptr && host->path == record->text1) {
      return std::exchange(host->answer, 0);
    }
    return 0;
  }
};

TEST_P(DeflateAheadWalkTest, AWalkCancelledWithWorkInFlightEndsAndFreesIt) {
  tree.MakeFolder("ahead");
  for (int i = 0; i < 24; ++i) tree.WriteFile("ahead/f" + std::to_string(i), Noise(1 << 20, i));
  const std::vector<std::string> order = ListingOrder("ahead");
  ASSERT_EQ(order.size(), 24u);
  // Cancelled at the second file: the rest is submitted, queued or being
  // deflated; the walk's end drops it and the job end waits for the workers.
  CancellingHost canceller{Src("ahead/" + order[1]), 61};
  engine.m_pCallback = &CancellingHost::Callback;
  engine.m_pUserData = &canceller;
  EXPECT_EQ(WalkWithAhead("ahead"), 61);
  EXPECT_NE(RecordOf(Src("ahead/" + order[0])), nullptr);
  EXPECT_EQ(RecordOf(Src("ahead/" + order[2])), nullptr);
  ReleaseDataPump(BackupJobOf(engine));
  EXPECT_EQ(engine.m_Container.pump.ahead, nullptr);
}

class DeflateAheadSetupTest : public SourceTest {};

TEST_F(DeflateAheadSetupTest, OnlyACompressedSetOnSeveralProcessorsGetsALookAhead) {
  struct Case {
    unsigned processors;
    bool compressed;
    const char16_t* password;
    bool has_ahead;
  };
  const Case cases[] = {
      {2, true, u"", true},   {8, true, u"p", true},  {1, true, u"", false},
      {1, true, u"p", false}, {8, false, u"", false}, {8, false, u"p", false},
  };
  for (const Case& c : cases) {
    SetProcessorCountForTesting(c.processors);
    SYSTEMTIME start{};
    GetLocalTime(&start);
    set.Begin(Src("Set_1.KBF"), start, c.compressed, c.password, c.password[0] != 0 ? 256 : 0);
    ASSERT_EQ(PrepareDataPump(BackupJobOf(engine)), 0);
    EXPECT_EQ(engine.m_Container.pump.ahead != nullptr, c.has_ahead)
        << c.processors << " processors, compressed " << c.compressed;
    ReleaseDataPump(BackupJobOf(engine));
    EXPECT_EQ(engine.m_Container.pump.ahead, nullptr);
  }
  SetProcessorCountForTesting(0);
}

INSTANTIATE_TEST_SUITE_P(Sets, DeflateAheadWalkTest, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& info) { return info.param.name; });

}  // namespace
