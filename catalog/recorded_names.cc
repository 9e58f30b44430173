/*
 * Rows pass from Start() through Add() into a hash set that Contains() probes; Covers() stays
 * false until Finish() sets the state.
 */
#include "catalog/recorded_names.h"

bool RecordedNames::Contains(std::u16string_view name, int64_t modify_time) const {
  probe_.name.assign(name);
  probe_.modify_time = modify_time;
  return keys_.find(probe_) != keys_.end();
}

void RecordedNames::Start(int64_t pid, int kind, int64_t other_changes) {
  keys_.clear();
  state_ = State::kEmpty;
  too_many_ = false;
  pid_ = pid;
  kind_ = kind;
  other_changes_ = other_changes;
}

bool RecordedNames::Add(std::u16string_view name, int64_t modify_time) {
  if (too_many_) return false;
  if (keys_.size() >= kMaxRows) {
    too_many_ = true;
    // Swapping with an empty set releases the bucket array too, which clear() may keep.
    std::unordered_set<Key, KeyHash>().swap(keys_);
    return false;
  }
  keys_.insert(Key{std::u16string(name), modify_time});
  return true;
}

void RecordedNames::Forget() {
  state_ = State::kEmpty;
  pid_ = -1;
  keys_.clear();
}
