/*
 * Serialises the jobs of one home with a file lock and swaps each job's own catalog in and out of
 * the place the library uses. Lock must come first because it sets the folder the other calls
 * build paths from; PrepareKeptCatalog then sets the job's path that SaveKeptCatalog writes to.
 */
#include "cli/job_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/catalog_access.h"
#include "cli/edition_choice.h"
#include "cli/files.h"

namespace cli {
namespace {

// Copies `from` over `to` atomically; a missing `from` removes `to`.
bool ReplaceWith(const std::string& from, const std::string& to, std::string* error) {
  std::string bytes;
  if (!ReadWholeFile(from, &bytes, error)) {
    // This relies on errno still holding the cause of the failed read; only a missing file counts
    // as an instruction to remove the target.
    if (errno != ENOENT) return false;
    error->clear();
    if (unlink(to.c_str()) != 0 && errno != ENOENT) {
      *error = SystemError(to);
      return false;
    }
    return true;
  }
  return WriteFileAtomically(to, bytes, 0600, error);
}

}  // namespace

JobGuard::~JobGuard() {
  if (fd_ >= 0) close(fd_);  // releases the lock
}

bool JobGuard::Lock(const Home& home, std::string* error) {
  catalog_folder_ = home.folder() + "/catalog";
  if (!MakeFolders(catalog_folder_, 0700, error)) return false;
  std::string path = catalog_folder_ + "/.kestrun.lock";
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    *error = "cannot lock the home: " + SystemError(path);
    return false;
  }
  // The first try does not block, so the waiting line appears only when the lock is not obtained
  // at once.
  if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
  std::fprintf(stderr, "waiting for the other kestrun job of %s to end...\n", home.folder().c_str());
  while (flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      *error = "cannot lock the home: " + SystemError(path);
      return false;
    }
  }
  return true;
}

std::string JobGuard::LibraryCatalogPath() const { return catalog_folder_ + "/" + kCatalogFileName; }

bool JobGuard::PrepareKeptCatalog(int job_id, const std::u16string& destination, std::string* error) {
  // Edition 2 names every job's catalogs after the job: nothing is shared.
  if (LoadedEdition() == 2) return true;
  job_catalog_ = catalog_folder_ + "/job-" + std::to_string(job_id) + ".CAL";
  std::string kept = catalog_folder_ + "/" + kCatalogFileName;
  if (!Exists(job_catalog_) && Exists(kept)) {
    std::u16string folder = destination;
    // The closing backslash stops a sibling from matching: D:\b becomes D:\b\, which D:\b2\x does
    // not start with.
    if (folder.empty() || folder.back() != u'\\') folder.push_back(u'\\');
    std::u16string kept_path = DriveMap().ToDrivePath(kept);
    std::list<BKBackupFileEntry> pieces;
    if (GetBackupSet(kept_path.c_str(), pieces) == 0 && !pieces.empty() &&
        pieces.front().path.compare(0, folder.size(), folder) == 0) {
      return true;
    }
  }
  // With neither an own catalog nor an adopted one, the source is missing and the kept catalog is
  // removed, so the job does not start from another job's.
  return ReplaceWith(job_catalog_, kept, error);
}

bool JobGuard::SaveKeptCatalog(std::string* error) {
  if (LoadedEdition() == 2) return true;
  std::string kept = catalog_folder_ + "/" + kCatalogFileName;
  if (!Exists(kept)) return true;  // the job ended before it had one; keep the job's own
  return ReplaceWith(kept, job_catalog_, error);
}

}  // namespace cli
