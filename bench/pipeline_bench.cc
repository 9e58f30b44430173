// Data pipeline cost: every file of the benchmark corpus ($KESTRUN_CORPUS or
// the first argument, default /tmp/kcorpus) is stored through the data pump
// (read, deflate and/or cipher, CRC, piece sink, target file) into a set in a
// temporary folder, compressed, compressed and encrypted (AES-256), and plain.
// The baseline, in the same run, is raw zlib deflate at the same level and
// output chunk over the same bytes, already in memory, with nothing else.
// The baseline and the three modes take the corpus in turns of about 16 MB,
// so that other load on the machine slows them alike. Prints each mode's time, its ratio to the
// baseline (goal: compressed pumping within 1.05 times) and the cipher
// stage's throughput on one core (goal: at least 1 GB/s).
#include <cryptopp/aes.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "catalog/file_node.h"
#include "container/cipher_state.h"
#include "container/container_state.h"
#include "sources/data_pump.h"
#include "engine/job_engine.h"
#include "engine/job_views.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "targets/space_budget.h"

namespace {

using bench::Clock;
using bench::Seconds;

class FileSource : public ItemSource {
 public:
  explicit FileSource(const std::string& path) : fd_(open(path.c_str(), O_RDONLY)) {}
  ~FileSource() override {
    if (fd_ >= 0) close(fd_);
  }
  int64_t ReadStream(uint8_t* buffer, uint32_t size) override {
    if (fd_ < 0) return 0;
    ssize_t n = read(fd_, buffer, size);
    if (n < 0) {
      SetLastErrorFromErrno();
      return -1;
    }
    return n;
  }

 private:
  int fd_;
};

std::vector<std::string> CorpusFiles(const std::string& root, uint64_t* bytes) {
  std::vector<std::string> files;
  *bytes = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file(ec) || it->path().filename() == ".done") continue;
    files.push_back(it->path().string());
    *bytes += it->file_size(ec);
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  FileSource source(path);
  std::vector<uint8_t> pass(kWorkBufferSize);
  for (;;) {
    int64_t n = source.ReadStream(pass.data(), static_cast<uint32_t>(pass.size()));
    if (n <= 0) break;
    bytes.insert(bytes.end(), pass.begin(), pass.begin() + n);
  }
  return bytes;
}

// Raw deflate of one file's bytes with the pump's parameters and output chunk.
double BaselineDeflate(z_stream& s, const std::vector<uint8_t>& bytes, uint64_t* out_bytes) {
  std::vector<uint8_t> out(16384);
  Clock::time_point start = Clock::now();
  deflateReset(&s);
  for (size_t at = 0;; at += kWorkBufferSize) {
    const size_t from = std::min(at, bytes.size());
    const bool last = at + kWorkBufferSize >= bytes.size();
    s.next_in = const_cast<Bytef*>(bytes.data() + from);
    s.avail_in = static_cast<uInt>(std::min<size_t>(kWorkBufferSize, bytes.size() - from));
    int result;
    do {
      s.next_out = out.data();
      s.avail_out = static_cast<uInt>(out.size());
      result = deflate(&s, last ? Z_FINISH : Z_NO_FLUSH);
      *out_bytes += out.size() - s.avail_out;
    } while (s.avail_out == 0 || (last && result != Z_STREAM_END));
    if (last) break;
  }
  return Seconds(start);
}

// One set being written in a temporary folder, as a backup job holds it.
class PumpedSet {
 public:
  PumpedSet(bool compressed, const char16_t* password) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kbench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      result_ = -1;
      return;
    }
    folder_ = pattern;
    engine_->m_pCallback = bench::QuietHost;
    engine_->m_Identity.m_bRunningAsSelf = 1;
    engine_->m_Target.m_strContainerPath = LinuxPathToWindows(folder_) + u"\\Bench_1.KBF";
    engine_->m_Target.m_TargetFile.m_nKind = kTargetLocalFile;
    engine_->m_Target.m_TargetFile.m_strFileName = u"Bench_1.KBF";
    ContainerSet& set = engine_->m_Container.set;
    set.Begin(engine_->m_Target.m_strContainerPath, SYSTEMTIME{2026, 12, 5, 18, 11, 0, 0, 0},
              compressed, password, 256);
    engine_->m_Target.m_Links.set = &set;
    engine_->m_Target.m_Links.records = &records_;
    result_ = PrepareDataPump(BackupJobOf(*engine_));
    if (result_ == 0) result_ = StartSpaceBudget(TargetJobOf(*engine_), set.description.size());
    if (result_ == 0)
      result_ = engine_->m_Target.m_TargetFile.CreateForWrite(TargetJobOf(*engine_));
  }
  ~PumpedSet() {
    engine_->m_Target.m_TargetFile.Close(TargetJobOf(*engine_), nullptr);
    ReleaseDataPump(BackupJobOf(*engine_));
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  // Stores one file as the backup walk does; returns the seconds it took.
  double Store(const std::string& file) {
    if (result_ != 0) return 0;
    ContainerSet& set = engine_->m_Container.set;
    auto record = std::make_unique<BKFileNode>();
    record->SetName(Utf8ToUtf16(std::filesystem::path(file).filename().string()));
    record->SetPath(LinuxPathToWindows(file));
    record->SetType(kEntryTypeFile);
    record->SetFlags(1);
    record->SetPieceNumber(set.piece_number);
    record->SetOffset(set.data_end);
    BKFileNode* current = records_.AddTail(std::move(record));
    engine_->m_Target.m_Links.current_record = current;
    Clock::time_point start = Clock::now();
    FileSource source(file);
    result_ = PumpItemStream(BackupJobOf(*engine_), current->GetPath(), source);
    return Seconds(start);
  }

  int32_t result() const { return result_; }
  uint64_t stored() const { return engine_->m_Container.set.total_stored; }

 private:
  std::unique_ptr<CJobEngine> engine_ = std::make_unique<CJobEngine>();
  BKFileNodeList records_;
  std::string folder_;
  int32_t result_ = 0;
};

// The cipher stage alone on one core: Encrypt and Decrypt over 3 MiB passes,
// beside the bare AES engine in ECB mode over the same bytes.
void CipherStage(double* encrypt_gbs, double* decrypt_gbs, double* ecb_gbs) {
  CipherState cipher;
  cipher.DeriveKeyFromPassword(u"bench password", 256);
  cipher.StartSet();
  std::vector<uint8_t> input(kWorkBufferSize, 0x5A);
  std::vector<uint8_t> output(kOutputBufferSize);
  std::vector<uint8_t> plain(kOutputBufferSize);
  constexpr int kPasses = 200;  // 600 MiB
  size_t n = 0;
  Clock::time_point start = Clock::now();
  for (int i = 0; i < kPasses; ++i) {
    cipher.Encrypt(input.data(), input.size(), i + 1 == kPasses, output.data(), output.size(), &n);
  }
  *encrypt_gbs = static_cast<double>(input.size()) * kPasses / Seconds(start) / 1e9;
  // Decrypt the one stream of a pass over and over.
  cipher.Encrypt(input.data(), input.size(), true, output.data(), output.size(), &n);
  const size_t stream = n;
  start = Clock::now();
  for (int i = 0; i < kPasses; ++i) {
    cipher.Decrypt(output.data(), stream, true, plain.data(), plain.size(), &n);
  }
  *decrypt_gbs = static_cast<double>(stream) * kPasses / Seconds(start) / 1e9;
  CryptoPP::AES::Encryption aes(cipher.key().data(), cipher.key_length());
  start = Clock::now();
  for (int i = 0; i < kPasses; ++i) {
    aes.AdvancedProcessBlocks(input.data(), nullptr, output.data(), input.size(), 0);
  }
  *ecb_gbs = static_cast<double>(input.size()) * kPasses / Seconds(start) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string root = bench::CorpusArgument(argc, argv);
  uint64_t bytes = 0;
  std::vector<std::string> files = CorpusFiles(root, &bytes);
  if (files.empty()) {
    std::fprintf(stderr, "no corpus at %s (build it with make-corpus.sh)\n", root.c_str());
    return 1;
  }
  std::printf("corpus: %zu files, %.1f MB\n", files.size(), bytes / 1e6);

  // The baseline and the three modes take each file in turn, so that a busy
  // machine slows them alike.
  struct Mode {
    const char* name;
    std::unique_ptr<PumpedSet> set;
    double seconds = 0;
  };
  Mode modes[] = {{"compress", std::make_unique<PumpedSet>(true, u"")},
                  {"compress+encrypt", std::make_unique<PumpedSet>(true, u"bench password")},
                  {"plain", std::make_unique<PumpedSet>(false, u"")}};
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  double baseline = 0;
  uint64_t deflated = 0;
  for (size_t first = 0; first < files.size();) {
    // A batch of about 16 MB, so that each side runs warm on it.
    size_t last = first;
    std::vector<std::vector<uint8_t>> batch;
    for (uint64_t batch_bytes = 0; last < files.size() && batch_bytes < (16u << 20); ++last) {
      batch.push_back(ReadAll(files[last]));
      batch_bytes += batch.back().size();
    }
    for (const std::vector<uint8_t>& bytes : batch)
      baseline += BaselineDeflate(z, bytes, &deflated);
    for (Mode& mode : modes) {
      for (size_t i = first; i < last; ++i) mode.seconds += mode.set->Store(files[i]);
    }
    first = last;
  }
  deflateEnd(&z);

  std::printf("baseline raw deflate        %7.2f s  %7.1f MB/s  -> %.1f MB\n", baseline,
              bytes / baseline / 1e6, deflated / 1e6);
  int failures = 0;
  for (const Mode& mode : modes) {
    if (mode.set->result() != 0) {
      std::printf("pump %-22s failed with %d\n", mode.name, mode.set->result());
      ++failures;
      continue;
    }
    std::printf("pump %-22s %7.2f s  %7.1f MB/s  -> %.1f MB  ratio to baseline %.3f\n", mode.name,
                mode.seconds, bytes / mode.seconds / 1e6, mode.set->stored() / 1e6,
                mode.seconds / baseline);
  }
  double encrypt_gbs = 0, decrypt_gbs = 0, ecb_gbs = 0;
  for (int round = 0; round < 3; ++round) {
    double e = 0, d = 0, b = 0;
    CipherStage(&e, &d, &b);
    encrypt_gbs = std::max(encrypt_gbs, e);
    decrypt_gbs = std::max(decrypt_gbs, d);
    ecb_gbs = std::max(ecb_gbs, b);
  }
  std::printf(
      "cipher stage (AES-256, one core, best of 3): encrypt %.2f GB/s, decrypt %.2f GB/s; "
      "bare AES-256 ECB %.2f GB/s\n",
      encrypt_gbs, decrypt_gbs, ecb_gbs);
  return failures == 0 ? 0 : 1;
}
