// ParallelFiles: worker threads that finish plain files of a restore.
//
// The job thread does everything of such a file up to and including opening
// its target (the temporary copy beside it) and reading its stored bytes,
// then hands the file over as a FileWork. A worker decodes the bytes (its
// own cipher copy and inflater), writes them through the target's restore
// stream in writes of at most one chunk, checks the content's length, sets
// the times and attributes and moves the temporary copy onto the target's
// name, just as the sequential path does; on any failure it removes the
// temporary copy instead. Workers never talk to the job's channel and never
// switch identity: what each file came to is a FileOutcome, which the job
// thread takes in submission order (Next) and reports.
//
// Memory stays bounded: Submit waits while the stored bytes handed over and
// not yet finished exceed kMaxBytesInFlight (a single larger file still
// goes alone) or kMaxItemsPerWorker files per worker are unfinished.
//
// Every member function is called by the job thread only; the workers reach
// the shared queues under the object's lock.
#ifndef KESTRUN_RESTORE_PARALLEL_FILES_H_
#define KESTRUN_RESTORE_PARALLEL_FILES_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "container/cipher_state.h"
#include "include/kestrun.h"
#include "platform/confined_path.h"
#include "system/backup_file.h"

// A file's whole stored stream: what a worker is handed.
struct FileWork {
  const BKCatalogEntry* row = nullptr;  // outlives the job's rows
  std::unique_ptr<CBackupFile> target;  // attached to the temporary copy
  ConfinedPlace place;                  // the folder that holds the target
  std::string partial_leaf;             // the temporary copy's name there
  std::string target_leaf;
  bool replaces = false;
  std::u16string target_path;  // as logged
  std::u16string target_top, target_relative;
  std::vector<uint8_t> stored;  // the portion's stored bytes
  bool compressed = false;
  bool encrypted = false;
  std::shared_ptr<const CipherState> key;  // the piece's keyed cipher, when encrypted
  bool intact = true;  // the piece's trailer agrees with the stored bytes
};

enum class FileResult {
  kRestored,        // complete under its name
  kSecondName,      // complete, and a second name of `first_name`
  kDamagedStream,   // the stored stream does not decode
  kDamaged,         // decoded, but its CRC or length disagrees
  kFailed,          // `error`: the item could not be finished
  kUnknownError,    // an unexpected exception
  kWriteFailed,     // `error`: writing the target failed; ends the job
  kInflaterFailed,  // `error`: the inflater could not be started; ends the job
};

// What one file came to, with what the job thread needs to report it.
struct FileOutcome {
  FileResult result = FileResult::kRestored;
  int32_t error = 0;
  std::u16string first_name;
  const BKCatalogEntry* row = nullptr;
  std::u16string target_path, target_top, target_relative;
};

class ParallelFiles {
 public:
  static constexpr size_t kMaxBytesInFlight = size_t{96} << 20;
  static constexpr size_t kMaxItemsPerWorker = 8;
  // A sleeping worker is woken once this many files wait, or when the job
  // thread itself waits: waking one per small file costs the job thread
  // more than the file.
  static constexpr size_t kWakeBatch = 4;

  // Starts `workers` threads (at least one), fewer when the system refuses
  // more. A thread starts with its creator's credentials, so the workers act
  // as the job thread does between its identity retries, which always
  // switch back.
  explicit ParallelFiles(size_t workers);
  // Abandon, then joins the workers.
  ~ParallelFiles();
  ParallelFiles(const ParallelFiles&) = delete;
  ParallelFiles& operator=(const ParallelFiles&) = delete;

  // The threads started; none leaves every file to the job thread.
  size_t worker_count() const { return threads_.size(); }

  // Hands a file over, first waiting for room.
  void Submit(FileWork work);
  // The outcome of the oldest file not taken yet. With `wait`, waits for it;
  // without, answers only when it is there. Empty when every file handed
  // over has been taken (or, without `wait`, the oldest is not done).
  std::optional<FileOutcome> Next(bool wait);
  // Files handed over and not taken by Next.
  bool Empty() const { return taken_ == submitted_; }
  // Whether a file not taken yet goes to `path`, or below the folder `path`
  // (engine paths, compared without case).
  bool HoldsTarget(const std::u16string& path) const;
  bool HoldsBelow(const std::u16string& folder) const;

  // Waits until no worker is busy and nothing waits to be started.
  void WaitIdle();
  // Files not started yet are given up (their temporary copies removed);
  // waits until idle, and drops every outcome not taken.
  void Abandon();

 private:
  struct Queued {
    uint64_t sequence;
    FileWork work;
  };
  class Worker;

  void Run(Worker& worker);
  // Waits, as the job thread, until `ready` holds; the lock is held.
  template <typename Ready>
  void AwaitWorkers(std::unique_lock<std::mutex>& lock, Ready ready);

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;  // the workers wait here for files
  std::condition_variable job_waits_;   // the job thread waits here for them
  bool job_waiting_ = false;
  std::deque<Queued> queue_;
  std::map<uint64_t, FileOutcome> done_;
  size_t busy_ = 0;
  size_t bytes_in_flight_ = 0;
  size_t unfinished_ = 0;
  size_t max_unfinished_ = 0;
  bool abandon_ = false;
  bool stop_ = false;
  uint64_t submitted_ = 0;
  uint64_t taken_ = 0;
  // Lower-case targets of the files not taken yet, by sequence; the job
  // thread's own.
  std::map<uint64_t, std::u16string> targets_;
  std::vector<std::thread> threads_;
  std::vector<std::unique_ptr<Worker>> workers_;
};

#endif  // KESTRUN_RESTORE_PARALLEL_FILES_H_
