// Data pipeline cost: every file of the benchmark corpus ($KESTRUN_CORPUS or
// the first argument, default /tmp/kcorpus) is stored through the data pump
// (read, deflate and/or cipher, CRC, piece sink, target file) into a set in a
// temporary folder, compressed, compressed and encrypted (AES-256), and plain.
// The baseline, in the same run, is raw zlib deflate at the same level and
// output chunk over the same bytes, already in memory, with nothing else.
// Prints each mode's time, its ratio to the baseline (goal: compressed
// pumping within 1.05 times) and the cipher stage's throughput on one core
// (goal: at least 1 GB/s).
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

#include "catalog/file_node.h"
#include "container/cipher_state.h"
#include "container/container_state.h"
#include "container/data_pump.h"
#include "engine/job_engine.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "targets/space_budget.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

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

// Raw deflate of every file with the pump's parameters and output chunk; only
// the deflate calls are timed.
double BaselineDeflate(const std::vector<std::string>& files, uint64_t* out_bytes) {
  z_stream s{};
  deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(16384);
  double seconds = 0;
  *out_bytes = 0;
  for (const std::string& file : files) {
    std::vector<uint8_t> bytes = ReadAll(file);
    Clock::time_point start = Clock::now();
    deflateReset(&s);
    for (size_t at = 0;; at += kWorkBufferSize) {
      const bool last = at + kWorkBufferSize >= bytes.size();
      s.next_in = bytes.data() + std::min(at, bytes.size());
      s.avail_in = static_cast<uInt>(
          std::min<size_t>(kWorkBufferSize, bytes.size() - std::min(at, bytes.size())));
      int result;
      do {
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        result = deflate(&s, last ? Z_FINISH : Z_NO_FLUSH);
        *out_bytes += out.size() - s.avail_out;
      } while (s.avail_out == 0 || (last && result != Z_STREAM_END));
      if (last) break;
    }
    seconds += Seconds(start);
  }
  deflateEnd(&s);
  return seconds;
}

int32_t QuietHost(StatusRecord*, void*, void*) { return 0; }

struct PumpRun {
  double seconds = 0;
  uint64_t stored = 0;
  int32_t result = 0;
};

// Stores every file as one item of a fresh set, as the backup walk does.
PumpRun Pump(const std::vector<std::string>& files, bool compressed, const char16_t* password) {
  PumpRun run;
  std::string pattern = (std::filesystem::temp_directory_path() / "kbench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    run.result = -1;
    return run;
  }
  auto engine = std::make_unique<CJobEngine>();
  engine->m_pCallback = QuietHost;
  engine->m_bRunningAsSelf = 1;
  engine->m_strContainerPath = LinuxPathToWindows(pattern) + u"\\Bench_1.KBF";
  engine->m_Target.m_TargetFile.m_nKind = kTargetLocalFile;
  engine->m_Target.m_TargetFile.m_strFileName = u"Bench_1.KBF";
  ContainerSet& set = engine->m_Container.set;
  set.Begin(engine->m_strContainerPath, SYSTEMTIME{2026, 12, 5, 18, 11, 0, 0, 0}, compressed,
            password, 256);
  BKFileNodeList records;
  engine->m_Target.m_Links.set = &set;
  engine->m_Target.m_Links.records = &records;
  run.result = PrepareDataPump(*engine);
  if (run.result == 0) run.result = StartSpaceBudget(*engine, set.description.size());
  if (run.result == 0) run.result = engine->m_Target.m_TargetFile.CreateForWrite(*engine);
  Clock::time_point start = Clock::now();
  for (size_t i = 0; run.result == 0 && i < files.size(); ++i) {
    auto record = std::make_unique<BKFileNode>();
    record->SetName(Utf8ToUtf16(std::filesystem::path(files[i]).filename().string()));
    record->SetPath(LinuxPathToWindows(files[i]));
    record->SetType(100);
    record->SetFlags(1);
    record->SetPieceNumber(set.piece_number);
    record->SetOffset(set.data_end);
    engine->m_Target.m_Links.current_record = records.AddTail(std::move(record));
    FileSource source(files[i]);
    run.result =
        PumpItemStream(*engine, engine->m_Target.m_Links.current_record->GetPath(), source);
  }
  run.seconds = Seconds(start);
  run.stored = set.total_stored;
  engine->m_Target.m_TargetFile.Close(*engine, nullptr);
  ReleaseDataPump(*engine);
  std::error_code ignored;
  std::filesystem::remove_all(pattern, ignored);
  return run;
}

// The cipher stage alone on one core: Encrypt and Decrypt over 3 MiB passes.
void CipherStage(double* encrypt_gbs, double* decrypt_gbs) {
  CipherState cipher;
  cipher.DeriveKeyFromPassword(u"bench password", 256);
  cipher.StartSet();
  std::vector<uint8_t> input(kWorkBufferSize, 0x5A);
  std::vector<uint8_t> output(kOutputBufferSize);
  std::vector<uint8_t> plain(kOutputBufferSize);
  constexpr int kPasses = 400;  // 1.2 GiB
  std::vector<uint8_t> stored;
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
}

}  // namespace

int main(int argc, char** argv) {
  const char* env = getenv("KESTRUN_CORPUS");
  std::string root = argc > 1 ? argv[1] : (env != nullptr ? env : "/tmp/kcorpus");
  uint64_t bytes = 0;
  std::vector<std::string> files = CorpusFiles(root, &bytes);
  if (files.empty()) {
    std::fprintf(stderr, "no corpus at %s (build it with make-corpus.sh)\n", root.c_str());
    return 1;
  }
  std::printf("corpus: %zu files, %.1f MB\n", files.size(), bytes / 1e6);

  uint64_t deflated = 0;
  const double baseline = BaselineDeflate(files, &deflated);
  std::printf("baseline raw deflate:       %7.2f s  %7.1f MB/s  -> %.1f MB\n", baseline,
              bytes / baseline / 1e6, deflated / 1e6);

  struct Mode {
    const char* name;
    bool compressed;
    const char16_t* password;
  };
  const Mode modes[] = {{"compress", true, u""},
                        {"compress+encrypt", true, u"bench password"},
                        {"plain", false, u""}};
  int failures = 0;
  for (const Mode& mode : modes) {
    PumpRun run = Pump(files, mode.compressed, mode.password);
    if (run.result != 0) {
      std::printf("%-26s failed with %d\n", mode.name, run.result);
      ++failures;
      continue;
    }
    std::printf("pump %-21s %7.2f s  %7.1f MB/s  -> %.1f MB  ratio to baseline %.3f\n", mode.name,
                run.seconds, bytes / run.seconds / 1e6, run.stored / 1e6, run.seconds / baseline);
  }
  double encrypt_gbs = 0, decrypt_gbs = 0;
  CipherStage(&encrypt_gbs, &decrypt_gbs);
  std::printf("cipher stage (AES-256, one core): encrypt %.2f GB/s, decrypt %.2f GB/s\n",
              encrypt_gbs, decrypt_gbs);
  return failures == 0 ? 0 : 1;
}
