// Restore cost: the whole benchmark corpus ($KESTRUN_CORPUS or the first
// argument, default /tmp/kcorpus) is backed up once compressed and once
// compressed and encrypted (AES-256), then restored through StartFileRestore
// into a fresh folder. The baseline, in the same run, is `tar xzf` of a
// gzip tarball of the same corpus into a fresh folder of the same file
// system. Restores and extractions alternate, three rounds each; the best
// time of each counts. Prints each time and the ratio to tar's (goals: at
// most 0.8 compressed, at most 1.0 compressed and encrypted).
#include <unistd.h>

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
#include "tests/e2e_support.h"

namespace fs = std::filesystem;

namespace {

using bench::Clock;
using bench::Seconds;

constexpr int kRounds = 3;

int Shell(const std::string& command) { return std::system(command.c_str()); }

std::string Quote(const std::string& path) { return "'" + path + "'"; }

// Backs the corpus up as job `id` into `destination`; its catalog rows.
bool BackUp(HostFolder& host, int32_t id, const std::string& corpus,
            const std::string& destination, const std::u16string& password,
            std::list<BKCatalogEntry>* rows) {
  if (!bench::BackUpCorpus(host, id, corpus, destination, password)) return false;
  const std::string catalog = destination + "/File and Folder Backup.CAL";
  return GetAllCatalog(WindowsForm(catalog).c_str(), *rows) == 0;
}

// One restore of `rows` below a fresh `root`; the seconds it took, or -1.
double TimeRestore(const std::list<BKCatalogEntry>& rows, const std::string& root) {
  fs::remove_all(root);
  fs::create_directories(root);
  Shell("sync");
  std::list<BKCatalogEntry> selection = rows;
  const std::u16string root_path = WindowsForm(root) + u"\\";
  auto start = Clock::now();
  int32_t result = StartFileRestore(root_path.c_str(), 3, &selection, u"", nullptr, &bench::QuietHost);
  double seconds = Seconds(start);
  if (result != 0) {
    std::fprintf(stderr, "restore failed: %d\n", result);
    return -1;
  }
  return seconds;
}

double TimeTar(const std::string& tarball, const std::string& root) {
  fs::remove_all(root);
  fs::create_directories(root);
  Shell("sync");
  auto start = Clock::now();
  int status = Shell("tar xzf " + Quote(tarball) + " -C " + Quote(root));
  double seconds = Seconds(start);
  return status == 0 ? seconds : -1;
}

// Same content, sizes and modes below both roots (spot check: `diff -r`).
bool SameTree(const std::string& a, const std::string& b) {
  return Shell("diff -r -q " + Quote(a) + " " + Quote(b) + " > /dev/null") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string corpus = bench::CorpusArgument(argc, argv);
  if (!fs::is_directory(corpus)) {
    std::fprintf(stderr, "no corpus at %s (see make-corpus.sh)\n", corpus.c_str());
    return 1;
  }
  HostFolder host;
  kestrun_test::TempFolder work{"kestrun-restore-bench"};
  const std::string tarball = work / "corpus.tgz";
  if (Shell("tar czf " + Quote(tarball) + " -C " + Quote(fs::path(corpus).parent_path().string()) +
            " " + Quote(fs::path(corpus).filename().string())) != 0) {
    std::fprintf(stderr, "tar czf failed\n");
    return 1;
  }
  std::list<BKCatalogEntry> compressed;
  std::list<BKCatalogEntry> encrypted;
  fs::create_directories(work / "set-c");
  fs::create_directories(work / "set-ce");
  if (!BackUp(host, 1, corpus, work / "set-c", u"", &compressed) ||
      !BackUp(host, 2, corpus, work / "set-ce", u"bench password", &encrypted)) {
    return 1;
  }

  double tar = 1e30, plain = 1e30, sealed = 1e30;
  for (int round = 0; round < kRounds; ++round) {
    double t = TimeTar(tarball, work / "tar");
    double c = TimeRestore(compressed, work / "restore-c");
    double e = TimeRestore(encrypted, work / "restore-ce");
    if (t < 0 || c < 0 || e < 0) return 1;
    tar = std::min(tar, t);
    plain = std::min(plain, c);
    sealed = std::min(sealed, e);
  }
  const std::string below = corpus;  // where the corpus lies below a restore root
  const std::string tar_tree = work / ("tar/" + fs::path(corpus).filename().string());
  const bool same = SameTree(tar_tree, work / "restore-c" + below) &&
                    SameTree(tar_tree, work / "restore-ce" + below);

  std::printf("corpus %s, best of %d rounds\n", corpus.c_str(), kRounds);
  std::printf("tar xzf                      %8.3f s\n", tar);
  std::printf("restore compressed           %8.3f s  ratio %.2f (goal <= 0.80)\n", plain,
              plain / tar);
  std::printf("restore compressed+encrypted %8.3f s  ratio %.2f (goal <= 1.00)\n", sealed,
              sealed / tar);
  std::printf("restored trees equal tar's: %s\n", same ? "yes" : "NO");
  return same ? 0 : 1;
}
