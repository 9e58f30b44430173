#include "sources/deflate_ahead_pool.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "container/item_deflater.h"
#include "platform/processors.h"
#include "sources/deflated_file.h"

namespace {

// Room for the headers of a backup stream (owner, group, mode, extended
// attributes, the data part's header) beyond the file's content. A stream
// with more than this misses and is deflated by the job thread.
constexpr uint64_t kStreamHeaderRoom = 4096;

// What a look-ahead of a compressed backup may take, from backups of the
// bench corpus (bench/compare) on 15 processors: below 4 KiB a worker's
// open, read and hand-over cost more than the deflate it saves (a tree of
// small files was slower with every file submitted); a 64 MiB cap was a
// tenth slower than 96 MiB, which holds a few of the largest one-call items
// with their streams; six workers did about as well as eight there.
constexpr size_t kByteCap = size_t{96} << 20;
constexpr size_t kMaxSlots = 64;
constexpr uint64_t kMinSize = 4096;

}  // namespace

struct DeflateAheadPool::Slot {
  enum class State { kQueued, kRunning, kMade, kFailed };

  std::u16string path;
  size_t capacity = 0;  // the most stream bytes a worker reads
  size_t reserved = 0;  // DeflatedFile::MemoryBound(capacity)
  State state = State::kQueued;
  bool abandoned = false;  // dropped while a worker was on it
  DeflatedFile file;
};

DeflateAheadPool::DeflateAheadPool(const DeflateAheadLimits& limits) : limits_(limits) {}

void DeflateAheadPool::StartWorkers() {
  started_ = true;
  for (unsigned i = 0; i < limits_.workers; ++i) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // fewer workers; with none, nothing is ever submitted
    }
  }
}

DeflateAheadPool::~DeflateAheadPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void DeflateAheadPool::Unreserve(const Slot& slot) {
  reserved_ -= slot.reserved;
  --live_slots_;
}

void DeflateAheadPool::DropLocked(SlotPtr slot) {
  if (slot->state == Slot::State::kRunning) {
    slot->abandoned = true;
    abandoned_.push_back(std::move(slot));
    return;
  }
  Unreserve(*slot);
}

void DeflateAheadPool::Work() {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(ItemDeflater::kLevel);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Slot* slot = nullptr;
    work_ready_.wait(lock, [this, &slot] {
      if (stopping_) return true;
      for (const SlotPtr& queued : slots_) {
        if (queued->state == Slot::State::kQueued) {
          slot = queued.get();
          return true;
        }
      }
      return false;
    });
    if (stopping_) break;
    slot->state = Slot::State::kRunning;
    lock.unlock();
    const bool made = compressor != nullptr && slot->file.Read(slot->path, slot->capacity, compressor);
    lock.lock();
    slot->state = made ? Slot::State::kMade : Slot::State::kFailed;
    if (slot->abandoned) {
      Unreserve(*slot);
      std::erase_if(abandoned_, [slot](const SlotPtr& held) { return held.get() == slot; });
    }
    slot_ended_.notify_all();
  }
  lock.unlock();
  if (compressor != nullptr) libdeflate_free_compressor(compressor);
}

bool DeflateAheadPool::Wants(uint64_t listed_size) const {
  return (!started_ || !threads_.empty()) && listed_size >= limits_.min_size &&
         listed_size < limits_.item_limit;
}

bool DeflateAheadPool::Submit(std::u16string_view path, uint64_t listed_size) {
  if (!started_) StartWorkers();
  if (!Wants(listed_size)) return false;
  const size_t capacity =
      static_cast<size_t>(std::min<uint64_t>(listed_size + kStreamHeaderRoom, limits_.item_limit));
  const size_t reserve = DeflatedFile::MemoryBound(capacity);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || live_slots_ >= limits_.max_slots || reserve > limits_.byte_cap - reserved_) {
      return false;
    }
    auto slot = std::make_unique<Slot>();
    slot->path.assign(path);
    slot->capacity = capacity;
    slot->reserved = reserve;
    slots_.push_back(std::move(slot));
    reserved_ += reserve;
    ++live_slots_;
  }
  work_ready_.notify_one();
  return true;
}

void DeflateAheadPool::Claim(std::u16string_view path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (handed_out_) DropLocked(std::move(handed_out_));
  if (claimed_) DropLocked(std::move(claimed_));
  while (!slots_.empty()) {
    SlotPtr front = std::move(slots_.front());
    slots_.pop_front();
    if (front->path == path) {
      claimed_ = std::move(front);
      return;
    }
    DropLocked(std::move(front));
  }
}

void DeflateAheadPool::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (handed_out_) DropLocked(std::move(handed_out_));
  if (claimed_) DropLocked(std::move(claimed_));
  for (SlotPtr& slot : slots_) DropLocked(std::move(slot));
  slots_.clear();
}

bool DeflateAheadPool::Take(const uint8_t* input, size_t length, const uint8_t** out,
                            size_t* out_length) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (handed_out_) DropLocked(std::move(handed_out_));
  if (!claimed_) return false;
  SlotPtr slot = std::move(claimed_);
  // Not started: the job thread has the bytes already and deflates them.
  if (slot->state == Slot::State::kQueued) {
    DropLocked(std::move(slot));
    return false;
  }
  slot_ended_.wait(lock, [&slot] { return slot->state != Slot::State::kRunning; });
  if (slot->state != Slot::State::kMade) {
    DropLocked(std::move(slot));
    return false;
  }
  // The slot is the job thread's alone now: compared without the lock.
  lock.unlock();
  const DeflatedFile& file = slot->file;
  const bool same = file.input_length() == length &&
                    (length == 0 || std::memcmp(file.input(), input, length) == 0);
  lock.lock();
  if (!same) {
    DropLocked(std::move(slot));
    return false;
  }
  *out = file.stream();
  *out_length = file.stream_length();
  handed_out_ = std::move(slot);
  return true;
}

std::unique_ptr<DeflateAhead> MakeDeflateAhead(size_t item_limit) {
  const unsigned workers = HelperThreadCount();
  if (workers == 0) return nullptr;
  const DeflateAheadLimits limits{workers, kByteCap, kMaxSlots, kMinSize, item_limit};
  return std::make_unique<DeflateAheadPool>(limits);
}
