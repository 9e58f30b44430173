// The end-to-end benches' backup of a corpus: job `id` of `host` stores the
// corpus compressed (and encrypted with AES-256 when `password` is given)
// into `destination`. False, with the code on standard error, when the job
// fails.
#ifndef KESTRUN_BENCH_CORPUS_BACKUP_H_
#define KESTRUN_BENCH_CORPUS_BACKUP_H_

#include <cstdio>
#include <string>

#include "tests/e2e_support.h"

namespace bench {

inline bool BackUpCorpus(HostFolder& host, int32_t id, const std::string& corpus, const std::string& destination,
                         const std::u16string& password) {
  JobOptions job;
  job.sources = {corpus};
  job.destination = destination;
  job.compress = true;
  job.password = password;
  job.key_size = password.empty() ? 0 : 256;
  host.WriteJob(id, job);
  RecordingCallback calls;
  int32_t result = RunBackupJob(id, calls);
  if (result != 0) std::fprintf(stderr, "backup %d failed: %d\n", id, result);
  return result == 0;
}

}  // namespace bench

#endif  // KESTRUN_BENCH_CORPUS_BACKUP_H_
