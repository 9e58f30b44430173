// RecordedNames: the items of one catalog folder that count as stored, as
// (name, last-write time) pairs, so that the incremental test of a folder's
// files costs one query for the folder instead of one per file.
//
// The store fills it from the rows of one folder id (Load) and answers
// Contains() for names in that folder until something may have changed the
// rows it was read from: a node row added to that folder, or any other
// change on the connection (an update or delete of any row, counted by
// sqlite3_total_changes64). A folder with more rows than kMaxRows is not
// held but remembered as too large, so its lookups stay one query each and
// memory stays bounded by kMaxRows names.
#ifndef KESTRUN_CATALOG_RECORDED_NAMES_H_
#define KESTRUN_CATALOG_RECORDED_NAMES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

class RecordedNames {
 public:
  static constexpr size_t kMaxRows = 65536;

  // True when the pairs held are those of folder `pid` read under query
  // `kind`, and the connection has made `other_changes` changes besides the
  // node rows added since the load.
  // Whether folder `pid` was loaded under query `kind` while the
  // connection had made `other_changes` changes besides the node rows added
  // since, and nothing added to that folder since: then held() tells
  // whether Contains() answers or the folder was too large to keep.
  bool Covers(int64_t pid, int kind, int64_t other_changes) const {
    return state_ != State::kEmpty && pid_ == pid && kind_ == kind &&
           other_changes_ == other_changes;
  }
  bool held() const { return state_ == State::kHeld; }
  bool Contains(std::u16string_view name, int64_t modify_time) const;

  // Starts a load of folder `pid` under query `kind`; Add() the rows, then
  // Finish() makes it answer (or Forget() when the rows could not be read
  // to the end).
  void Start(int64_t pid, int kind, int64_t other_changes);
  // False once the folder holds too many rows to keep; the rest are not
  // needed then.
  bool Add(std::u16string_view name, int64_t modify_time);
  void Finish() { state_ = too_many_ ? State::kTooLarge : State::kHeld; }

  // A node row was added to folder `pid`.
  void RowAdded(int64_t pid) {
    if (pid == pid_) Forget();
  }
  void Forget();

 private:
  struct Key {
    std::u16string name;
    int64_t modify_time;
    bool operator==(const Key& other) const {
      return modify_time == other.modify_time && name == other.name;
    }
  };
  struct KeyHash {
    size_t operator()(const Key& key) const {
      return std::hash<std::u16string>()(key.name) ^
             (std::hash<int64_t>()(key.modify_time) * 0x9E3779B97F4A7C15ULL);
    }
  };

  enum class State { kEmpty, kHeld, kTooLarge };
  State state_ = State::kEmpty;
  bool too_many_ = false;
  int64_t pid_ = -1;
  int kind_ = -1;
  int64_t other_changes_ = -1;
  std::unordered_set<Key, KeyHash> keys_;
  mutable Key probe_{};  // reused by Contains to avoid an allocation per lookup
};

#endif  // KESTRUN_CATALOG_RECORDED_NAMES_H_
