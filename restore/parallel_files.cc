/*
 * Finishes restored files on worker threads: a file handed to Submit gets the next sequence number
 * and joins queue_, from where a worker in Run decodes it into its temporary copy and moves that
 * onto the final name. The result goes into done_ under the same number, and Next hands results
 * back strictly by number, however the workers finish. One mutex guards the queue, the results and
 * the counters, and is released while a file is processed. Targets are tracked apart from this,
 * from Submit until Next takes the result, so the job thread can tell which paths are still spoken
 * for.
 */
#include "restore/parallel_files.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "container/stored_stream.h"
#include "container/zlib_stream.h"
#include "platform/attributes.h"
#include "platform/confined_leaf.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "restore/content_length.h"
#include "restore/restore_state.h"
#include "restore/target_file.h"

namespace {

// The temporary copy of a file that is not finished goes.
void Discard(FileWork& work) {
  work.target->Close();
  RemoveName(work.place, work.partial_leaf);
}

FileOutcome OutcomeOf(const FileWork& work, FileResult result, int32_t error = 0) {
  FileOutcome outcome;
  outcome.result = result;
  outcome.error = error;
  outcome.row = work.row;
  outcome.target_path = work.target_path;
  outcome.target_top = work.target_top;
  outcome.target_relative = work.target_relative;
  return outcome;
}

// The file's last portion is written: its times and attributes, then the
// move onto its name, as the sequential path finishes a file.
FileOutcome Finish(FileWork& work) {
  const BKCatalogEntry& row = *work.row;
  const std::u16string first_name = work.target->HardLinkSource();
  if (const DWORD error = CloseWithRowTimes(*work.target, row); error != ERROR_SUCCESS) {
    Discard(work);
    return OutcomeOf(work, FileResult::kFailed, static_cast<int32_t>(error));
  }
  SetNameAttributes(work.place, work.partial_leaf, row.attribute);
  if (const DWORD error = MoveCopyOntoName(work.place, work.partial_leaf, work.target_leaf, work.replaces);
      error != ERROR_SUCCESS) {
    return OutcomeOf(work, FileResult::kFailed, static_cast<int32_t>(error));
  }
  // An empty first name means an ordinary file; otherwise the name travels in the outcome, since
  // linking the two names is left to the job thread.
  if (first_name.empty()) return OutcomeOf(work, FileResult::kRestored);
  FileOutcome outcome = OutcomeOf(work, FileResult::kSecondName);
  outcome.first_name = first_name;
  return outcome;
}

}  // namespace

// One worker's own decoding state, kept from file to file.
class ParallelFiles::Worker {
 public:
  FileOutcome Process(FileWork& work);

 private:
  ZlibStream inflater_;
  CipherState cipher_;
  StoredStreamDecoder decoder_{inflater_, cipher_};
  std::shared_ptr<const CipherState> key_;  // the key cipher_ holds
};

FileOutcome ParallelFiles::Worker::Process(FileWork& work) {
  // Keys are compared by pointer. Holding key_ keeps the old key alive, so a new key can't appear
  // at the same address and be mistaken for it.
  if (work.encrypted && work.key != key_) {
    cipher_.CopyKeyFrom(*work.key);
    key_ = work.key;
  }
  decoder_.Configure(work.encrypted, work.compressed);
  if (decoder_.StartItem() != 0) {
    Discard(work);
    return OutcomeOf(work, FileResult::kInflaterFailed, inflater_.error());
  }
  CBackupFile& target = *work.target;
  const StoredStreamDecoder::Sink sink = [&target](const uint8_t* data, size_t length) {
    return WriteInChunks(target, data, length);
  };
  try {
    // The chunks the sequential path decodes, the last one final.
    const size_t size = work.stored.size();
    // With 64 KiB chunks, 150,000 stored bytes decode as 65,536, 65,536 and a final 18,928. With
    // no stored bytes the loop makes no Decode call at all.
    for (size_t at = 0; at < size;) {
      const size_t count = std::min<size_t>(size - at, kRestoreChunkSize);
      const int32_t result = decoder_.Decode(work.stored.data() + at, count, at + count == size, sink);
      if (result != 0) {
        Discard(work);
        // A nonzero result is either a stream that does not decode or the sink's write error; only
        // the decoder can tell which.
        if (decoder_.damaged()) return OutcomeOf(work, FileResult::kDamagedStream);
        return OutcomeOf(work, FileResult::kWriteFailed, result);
      }
      at += count;
    }
  } catch (...) {
    // An exception leaving a thread's function would terminate the process, so it becomes this
    // file's outcome.
    Discard(work);
    return OutcomeOf(work, FileResult::kUnknownError);
  }
  // Checked before Finish, so content that disagrees never replaces what stands under the target's
  // name.
  if (!work.intact || !ContentLengthAgrees(target, true, *work.row)) {
    Discard(work);
    return OutcomeOf(work, FileResult::kDamaged);
  }
  return Finish(work);
}

ParallelFiles::ParallelFiles(size_t workers)
    : max_unfinished_(std::max<size_t>(workers, 1) * kMaxItemsPerWorker) {
  const size_t count = std::max<size_t>(workers, 1);
  // All workers exist before the first thread starts, because the threads index workers_ while
  // this constructor is still running.
  for (size_t i = 0; i < count; ++i) workers_.push_back(std::make_unique<Worker>());
  try {
    for (size_t i = 0; i < count; ++i) threads_.emplace_back([this, i] { Run(*workers_[i]); });
  } catch (const std::system_error&) {
    // The threads started so far serve.
  }
}

ParallelFiles::~ParallelFiles() {
  Abandon();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock, so a worker about to sleep can't miss both the flag and the
    // notification.
    stop_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

template <typename Ready>
void ParallelFiles::AwaitWorkers(std::unique_lock<std::mutex>& lock, Ready ready) {
  if (ready()) return;
  // Submit may have left fewer than kWakeBatch files queued without waking anyone. With three
  // files queued and all workers asleep, the job thread would otherwise wait forever.
  if (!queue_.empty()) work_ready_.notify_all();
  job_waiting_ = true;
  job_waits_.wait(lock, ready);
  job_waiting_ = false;
}

void ParallelFiles::Run(Worker& worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;
    Queued item = std::move(queue_.front());
    queue_.pop_front();
    // Read once as the file is taken: a file already being processed when Abandon is called still
    // runs to its end.
    const bool given_up = abandon_;
    ++busy_;
    lock.unlock();
    const size_t bytes = item.work.stored.size();
    std::optional<FileOutcome> outcome;
    if (given_up) {
      Discard(item.work);
    } else {
      outcome = worker.Process(item.work);
    }
    // Done before busy_ drops, so once WaitIdle returns no worker still holds a file's folder or
    // target.
    item.work = FileWork{};  // the target's folder and the bytes go now
    lock.lock();
    --busy_;
    bytes_in_flight_ -= bytes;
    --unfinished_;
    if (outcome) done_.emplace(item.sequence, std::move(*outcome));
    if (job_waiting_) job_waits_.notify_one();
  }
}

void ParallelFiles::Submit(FileWork work) {
  const size_t bytes = work.stored.size();
  std::u16string target = WideLowerText(work.target_path);
  std::unique_lock<std::mutex> lock(mutex_);
  AwaitWorkers(lock, [&] {
    // With 60 MiB in flight a 40 MiB file waits, as 100 exceeds 96; a 120 MiB file goes once
    // nothing else is in flight.
    const bool room = bytes_in_flight_ == 0 || bytes_in_flight_ + bytes <= kMaxBytesInFlight;
    return room && unfinished_ < max_unfinished_;
  });
  const uint64_t sequence = submitted_++;
  targets_.emplace(sequence, std::move(target));
  bytes_in_flight_ += bytes;
  ++unfinished_;
  queue_.push_back(Queued{sequence, std::move(work)});
  const bool wake = queue_.size() >= kWakeBatch;
  lock.unlock();
  if (wake) work_ready_.notify_one();
}

std::optional<FileOutcome> ParallelFiles::Next(bool wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (taken_ == submitted_) return std::nullopt;
  // A given-up file leaves no outcome, so abandon_ must also end the wait.
  if (wait) AwaitWorkers(lock, [this] { return done_.count(taken_) != 0 || abandon_; });
  auto found = done_.find(taken_);
  if (found == done_.end()) return std::nullopt;
  FileOutcome outcome = std::move(found->second);
  done_.erase(found);
  targets_.erase(taken_);
  ++taken_;
  return outcome;
}

// Takes no lock: targets_ is touched by the job thread alone.
bool ParallelFiles::HoldsTarget(const std::u16string& path) const {
  const std::u16string lower = WideLowerText(path);
  return std::any_of(targets_.begin(), targets_.end(),
                     [&](const auto& entry) { return entry.second == lower; });
}

bool ParallelFiles::HoldsBelow(const std::u16string& folder) const {
  std::u16string prefix = WideLowerText(folder);
  if (prefix.empty() || prefix.back() != u'\\') prefix += u'\\';
  // For "C:\Data" the prefix is "c:\data\", which matches "c:\data\a.txt" but not
  // "c:\database\a.txt"; the view without the separator matches the folder itself.
  const std::u16string_view folder_itself(prefix.data(), prefix.size() - 1);
  return std::any_of(targets_.begin(), targets_.end(), [&](const auto& entry) {
    return entry.second == folder_itself || entry.second.starts_with(prefix);
  });
}

void ParallelFiles::WaitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  AwaitWorkers(lock, [this] { return queue_.empty() && busy_ == 0; });
}

void ParallelFiles::Abandon() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Never cleared again, so a file submitted after this would be discarded too.
  abandon_ = true;
  AwaitWorkers(lock, [this] { return queue_.empty() && busy_ == 0; });
  done_.clear();
  targets_.clear();
  taken_ = submitted_;
}
