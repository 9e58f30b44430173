// DeflateAheadPool: the look-ahead of a compressed backup (DeflateAhead),
// worker threads that read and deflate the files the walk is about to store.
//
// The workers start with the first submission, so that a backup that
// stores nothing worth them (an unchanged incremental run, a tree of small
// files) makes none: a process with one thread keeps glibc's faster
// single-thread paths, worth about 5% of such a run.
//
// A worker takes the oldest submitted file that no one has started, opens it
// by its path with CBackupFile::OpenForBackupWithoutSnapshot, reads its whole backup stream
// as the data pump would and deflates it in one call at ItemDeflater::kLevel
// with a compressor of its own; it keeps both the input and the stream. Any
// failure (the file cannot be opened, is read raw, fails to read, or holds
// more than its reservation) leaves the slot empty. Workers touch nothing of
// the job: no channel, no identity switch, no job state. They keep the
// credentials the job thread had when it started them (its identity during
// the walk); whatever they read is used only when the job thread read the
// same bytes itself.
//
// Take verifies exactly: a stream is handed out only for the same input
// bytes. A claimed file still being worked on is waited for; one not started
// is taken back (the job thread deflates it itself, as it would anyway).
//
// Memory is bounded: each submitted file reserves its listed size plus a
// margin for the stream's headers, twice (input and stream), and a
// submission that would pass `byte_cap` or `max_slots` is refused. A worker
// never holds more than its reservation. A slot is freed when it is
// dropped, when a worker finishes it after it was dropped, or, once taken,
// at the next call; the destructor stops the workers, waits for them and
// frees the rest.
#ifndef KESTRUN_SOURCES_DEFLATE_AHEAD_POOL_H_
#define KESTRUN_SOURCES_DEFLATE_AHEAD_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "container/deflate_ahead.h"

struct DeflateAheadLimits {
  unsigned workers;          // threads; at least 1
  size_t byte_cap;           // bytes reserved by all slots together
  size_t max_slots;          // slots submitted and not yet taken or dropped
  uint64_t min_size;         // smallest listed size worth a worker
  size_t item_limit;         // the one-call deflater's input limit
};

class DeflateAheadPool final : public DeflateAhead {
 public:
  explicit DeflateAheadPool(const DeflateAheadLimits& limits);
  ~DeflateAheadPool() override;
  DeflateAheadPool(const DeflateAheadPool&) = delete;
  DeflateAheadPool& operator=(const DeflateAheadPool&) = delete;

  bool Wants(uint64_t listed_size) const override;
  bool Submit(std::u16string_view path, uint64_t listed_size) override;
  void Claim(std::u16string_view path) override;
  void Clear() override;
  bool Take(const uint8_t* input, size_t length, const uint8_t** out,
            size_t* out_length) override;

 private:
  struct Slot;
  using SlotPtr = std::unique_ptr<Slot>;

  // Starts the workers (the first submission). Job thread only.
  void StartWorkers();
  // A worker's loop: takes queued slots until the pool stops.
  void Work();
  // Frees `slot` now, or, while a worker is on it, leaves it to the worker.
  // Called with the lock held.
  void DropLocked(SlotPtr slot);
  // Gives back the reservation of a slot that is going away. Lock held.
  void Unreserve(const Slot& slot);

  const DeflateAheadLimits limits_;
  std::mutex mutex_;
  std::condition_variable work_ready_;  // a slot was queued, or the pool stops
  std::condition_variable slot_ended_;  // a worker finished a slot
  std::deque<SlotPtr> slots_;           // submitted, not claimed, in order
  SlotPtr claimed_;                     // the file the walk has come to
  SlotPtr handed_out_;                  // the slot whose stream Take gave last
  std::vector<SlotPtr> abandoned_;      // dropped while a worker was on them
  size_t reserved_ = 0;                 // bytes reserved by every live slot
  size_t live_slots_ = 0;
  bool stopping_ = false;
  bool started_ = false;              // StartWorkers ran (job thread only)
  std::vector<std::thread> threads_;  // changed by the job thread only
};

// The look-ahead for a compressed backup on this machine: a pool with one
// worker per processor beyond the job's own (at most 8); null when there is
// one processor.
std::unique_ptr<DeflateAhead> MakeDeflateAhead(size_t item_limit);

#endif  // KESTRUN_SOURCES_DEFLATE_AHEAD_POOL_H_
