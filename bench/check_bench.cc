// Check cost: the benchmark corpus ($KESTRUN_CORPUS or the first argument,
// default /tmp/kcorpus) is backed up once compressed and once compressed and
// encrypted (AES-256). Each set is then checked with its data read
// (CheckBackup with read_data: every portion read, decrypted, inflated and
// parsed, every CRC compared). The baseline, in the same run, is a restore of
// the same set through StartFileRestore into a folder on tmpfs (/dev/shm),
// which costs what a restore to nowhere costs: the same reading and
// decoding, with writes that reach only memory. Checks and restores
// alternate, three rounds each; the best time of each counts. Prints each
// time and the ratio of check to restore (goal: at most 1.2).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <string>

#include "bench/bench_support.h"
#include "bench/corpus_backup.h"
#include "include/kestrun.h"
#include "recovery/backup_check.h"
#include "tests/e2e_support.h"

namespace fs = std::filesystem;

namespace {

using bench::Clock;
using bench::Seconds;

constexpr int kRounds = 3;

double TimeRestore(const std::string& catalog, const std::string& root) {
  std::list<BKCatalogEntry> rows;
  if (GetAllCatalog(WindowsForm(catalog).c_str(), rows) != 0) return -1;
  fs::remove_all(root);
  fs::create_directories(root);
  const std::u16string root_path = WindowsForm(root) + u"\\";
  auto start = Clock::now();
  int32_t result = StartFileRestore(root_path.c_str(), 3, &rows, u"", nullptr, &bench::QuietHost);
  double seconds = Seconds(start);
  fs::remove_all(root);
  if (result != 0) {
    std::fprintf(stderr, "restore failed: %d\n", result);
    return -1;
  }
  return seconds;
}

double TimeCheck(const std::string& catalog) {
  CheckOptions options;
  options.read_data = true;
  CheckSummary summary;
  std::string error;
  auto start = Clock::now();
  int32_t result = CheckBackup(WindowsForm(catalog), options, &summary, &error);
  double seconds = Seconds(start);
  if (result != 0 || !summary.problems.empty()) {
    std::fprintf(stderr, "check failed: %s (%zu problems)\n", error.c_str(), summary.problems.size());
    return -1;
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string corpus = bench::CorpusArgument(argc, argv);
  if (!fs::is_directory(corpus)) {
    std::fprintf(stderr, "no corpus at %s (see make-corpus.sh)\n", corpus.c_str());
    return 1;
  }
  if (!fs::is_directory("/dev/shm")) {
    std::fprintf(stderr, "no tmpfs at /dev/shm for the restore baseline\n");
    return 1;
  }
  HostFolder host;
  kestrun_test::TempFolder work{"kestrun-check-bench"};
  std::string memory_pattern = "/dev/shm/kestrun-check-bench-XXXXXX";
  if (mkdtemp(memory_pattern.data()) == nullptr) return 1;
  const fs::path memory = memory_pattern;
  fs::create_directories(work / "set-c");
  fs::create_directories(work / "set-ce");
  if (!bench::BackUpCorpus(host, 1, corpus, work / "set-c", u"") ||
      !bench::BackUpCorpus(host, 2, corpus, work / "set-ce", u"bench password")) {
    return 1;
  }
  const std::string compressed = work / "set-c/File and Folder Backup.CAL";
  const std::string encrypted = work / "set-ce/File and Folder Backup.CAL";

  double restore_c = 1e30, restore_ce = 1e30, check_c = 1e30, check_ce = 1e30;
  for (int round = 0; round < kRounds; ++round) {
    double rc = TimeRestore(compressed, (memory / "restore").string());
    double cc = TimeCheck(compressed);
    double re = TimeRestore(encrypted, (memory / "restore").string());
    double ce = TimeCheck(encrypted);
    if (rc < 0 || cc < 0 || re < 0 || ce < 0) {
      fs::remove_all(memory);
      return 1;
    }
    restore_c = std::min(restore_c, rc);
    check_c = std::min(check_c, cc);
    restore_ce = std::min(restore_ce, re);
    check_ce = std::min(check_ce, ce);
  }
  fs::remove_all(memory);
  std::printf("corpus %s, best of %d rounds\n", corpus.c_str(), kRounds);
  std::printf("restore to tmpfs, compressed            %8.3f s\n", restore_c);
  std::printf("check --read-data, compressed           %8.3f s  ratio %.2f (goal <= 1.20)\n", check_c,
              check_c / restore_c);
  std::printf("restore to tmpfs, compressed+encrypted  %8.3f s\n", restore_ce);
  std::printf("check --read-data, compressed+encrypted %8.3f s  ratio %.2f (goal <= 1.20)\n", check_ce,
              check_ce / restore_ce);
  return 0;
}
