// RecordArena: append-only storage of variable-sized slots in blocks of a
// fixed size, for many small records that live as long as the set they
// belong to.
//
// A slot starts at an 8-byte boundary and never straddles two blocks: a slot
// that does not fit into the room left in the last block goes to a new
// block, and a slot larger than the block size gets a block of its own of
// the size asked for. Slots are read back in the order they were appended by
// walking positions from Begin(); the walker has to know each slot's size
// (the arena keeps no per-slot header). Only the last slot can be given back
// (TakeBackLast), which is how a record is replaced by a smaller or larger
// form of itself at the end. A slot's bytes never move while the arena
// lives, until Clear().
#ifndef KESTRUN_CATALOG_RECORD_ARENA_H_
#define KESTRUN_CATALOG_RECORD_ARENA_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class RecordArena {
 public:
  static constexpr size_t kDefaultBlockBytes = 256 * 1024;
  static constexpr size_t kSlotAlignment = 8;

  explicit RecordArena(size_t block_bytes = kDefaultBlockBytes);
  RecordArena(const RecordArena&) = delete;
  RecordArena& operator=(const RecordArena&) = delete;

  // A slot of `bytes` (more than 0) at the end; throws std::bad_alloc and
  // changes nothing when no block can be had.
  uint8_t* Append(size_t bytes);
  // Makes sure the next Appends of `bytes` in all (each rounded up to the
  // slot alignment) need no new block. Throws std::bad_alloc and changes
  // nothing when no block can be had.
  void Reserve(size_t bytes);
  // Gives back the last slot, of `bytes` as appended. A block left empty
  // stays allocated for the next Append.
  void TakeBackLast(size_t bytes);
  // Frees every block.
  void Clear();

  // The bytes the blocks hold, used or not.
  size_t BytesHeld() const { return bytes_held_; }
  size_t BlockCount() const { return blocks_.size(); }

  // A slot's place: block number and offset in it.
  struct Position {
    size_t block = 0;
    size_t offset = 0;
    bool operator==(const Position&) const = default;
  };
  // The first slot, or End() when there is none.
  Position Begin() const;
  Position End() const { return Position{blocks_.size(), 0}; }
  const uint8_t* At(Position at) const { return blocks_[at.block].bytes.get() + at.offset; }
  // The slot after the one at `at`, which is `bytes` long.
  Position After(Position at, size_t bytes) const;
  // The last block before `block` that holds a slot, or blocks' count when
  // there is none; and the bytes a block holds.
  size_t UsedBlockBefore(size_t block) const;
  size_t UsedBytes(size_t block) const { return blocks_[block].used; }

  static size_t Rounded(size_t bytes) {
    return (bytes + kSlotAlignment - 1) / kSlotAlignment * kSlotAlignment;
  }

 private:
  struct Block {
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0;
    size_t used = 0;
  };
  // The first position at or after block `block` that holds a slot.
  Position FirstUsedFrom(size_t block) const;

  size_t block_bytes_;
  std::vector<Block> blocks_;
  size_t bytes_held_ = 0;
};

#endif  // KESTRUN_CATALOG_RECORD_ARENA_H_
