/*
 * Slots are carved from the last block by advancing its used count, which is also what the
 * position walk reads to find where a block's slots end. Sizes are rounded the same way in
 * appending, taking back and walking, so callers pass the original size each time.
 */
#include "catalog/record_arena.h"

#include <new>

RecordArena::RecordArena(size_t block_bytes) : block_bytes_(Rounded(block_bytes)) {}

uint8_t* RecordArena::Append(size_t bytes) {
  const size_t size = Rounded(bytes);
  Reserve(size);
  Block& last = blocks_.back();
  uint8_t* slot = last.bytes.get() + last.used;
  last.used += size;
  return slot;
}

void RecordArena::Reserve(size_t bytes) {
  const size_t size = Rounded(bytes);
  // A slot that does not fit leaves the rest of this block unused for good once a new block
  // follows.
  if (!blocks_.empty() && blocks_.back().capacity - blocks_.back().used >= size) return;
  const size_t capacity = size > block_bytes_ ? size : block_bytes_;
  blocks_.reserve(blocks_.size() + 1);
  Block block;
  block.bytes.reset(new uint8_t[capacity]);
  block.capacity = capacity;
  blocks_.push_back(std::move(block));
  bytes_held_ += capacity;
}

void RecordArena::TakeBackLast(size_t bytes) {
  // The last slot is in the last block that holds any: blocks after it were
  // left empty by earlier take-backs.
  for (size_t i = blocks_.size(); i-- > 0;) {
    if (blocks_[i].used == 0) continue;
    blocks_[i].used -= Rounded(bytes);
    return;
  }
}

void RecordArena::Clear() {
  blocks_.clear();
  blocks_.shrink_to_fit();
  bytes_held_ = 0;
}

RecordArena::Position RecordArena::FirstUsedFrom(size_t block) const {
  while (block < blocks_.size() && blocks_[block].used == 0) ++block;
  return Position{block, 0};
}

RecordArena::Position RecordArena::Begin() const { return FirstUsedFrom(0); }

// A 13-byte slot at offset 16 takes 16 bytes, so the next is at 32 if used exceeds 32.
RecordArena::Position RecordArena::After(Position at, size_t bytes) const {
  at.offset += Rounded(bytes);
  if (at.offset < blocks_[at.block].used) return at;
  return FirstUsedFrom(at.block + 1);
}

size_t RecordArena::UsedBlockBefore(size_t block) const {
  while (block-- > 0) {
    if (blocks_[block].used != 0) return block;
  }
  return blocks_.size();
}
