// What the benchmarks share: where the corpus is, a monotonic clock with
// seconds since a start, a host callback that answers nothing, and (for the
// end-to-end benches, corpus_backup.h) a compressed backup of a corpus as a
// job of a host folder.
#ifndef KESTRUN_BENCH_BENCH_SUPPORT_H_
#define KESTRUN_BENCH_BENCH_SUPPORT_H_

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "include/kestrun.h"

namespace bench {

// The corpus a bench runs on, as an absolute path: its first argument, else
// $KESTRUN_CORPUS, else /tmp/kcorpus (where make-corpus.sh puts it).
inline std::string CorpusArgument(int argc, char** argv) {
  const char* env = std::getenv("KESTRUN_CORPUS");
  return std::filesystem::absolute(argc > 1 ? argv[1] : (env != nullptr ? env : "/tmp/kcorpus")).string();
}

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// A host that is never asked anything worth answering.
inline int32_t QuietHost(StatusRecord*, void*, void*) { return 0; }

}  // namespace bench

#endif  // KESTRUN_BENCH_BENCH_SUPPORT_H_
