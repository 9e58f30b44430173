// What keeps the jobs of one home apart.
//
// Every job's files carry the same base name ("File and Folder Backup"), so
// the library keeps one working catalog (temp/) and one kept catalog
// (catalog/) for all jobs of a host folder. Two jobs running at once would
// write the same working catalog, and a job run after another would start
// from the other job's kept catalog: it would continue the wrong chain, and
// when the passwords differ it would delete the other job's pieces as those
// of a changed password. The host therefore
//   - runs one job at a time per home (an exclusive lock on
//     catalog/.kestrun.lock, waited for), and
//   - keeps each job's kept catalog as catalog/job-<id>.CAL, putting it in
//     place before the job and taking the refreshed one back after it.
// Under edition 2 every job's files carry the job's own name, so only the
// lock applies.
#ifndef KESTRUN_CLI_JOB_GUARD_H_
#define KESTRUN_CLI_JOB_GUARD_H_

#include <string>

#include "cli/home.h"

namespace cli {

class JobGuard {
 public:
  ~JobGuard();

  // Takes the home's lock (waiting, with a line on standard error, while
  // another job holds it). False with `error`.
  bool Lock(const Home& home, std::string* error);

  // Before backup job `job_id`: its own kept catalog becomes the library's.
  // A job without one of its own adopts the library's when that catalog's
  // pieces lie in the job's destination folder (drive-letter form), as in a
  // home where only that job ran.
  bool PrepareKeptCatalog(int job_id, const std::u16string& destination, std::string* error);
  // After it: the library's kept catalog is saved as the job's own.
  bool SaveKeptCatalog(std::string* error);

  // The library's kept catalog (the job's own between the two calls above),
  // and the job's own: the only local catalogs of a job whose destination
  // is online storage.
  std::string LibraryCatalogPath() const;
  const std::string& JobCatalogPath() const { return job_catalog_; }

 private:
  std::string catalog_folder_;
  std::string job_catalog_;
  int fd_ = -1;
};

}  // namespace cli

#endif  // KESTRUN_CLI_JOB_GUARD_H_
