/*
 * Decodes a backup stream with a state machine that can pause at any byte. Feed gathers a header,
 * skips the name and passes the data to TakeData, which sends it to the content sink or a buffer
 * by part kind. Partial headers, remaining counts and offsets stay in members between calls. After
 * a malformed part or a sink that returns false, later calls to Feed return false at once.
 */
#include "recovery/stream_parts.h"

#include <algorithm>
#include <cstring>

bool StreamPartsParser::Fail(const char* problem) {
  failed_ = true;
  problem_ = problem;
  return false;
}

bool StreamPartsParser::TakeData(const uint8_t* data, size_t length) {
  switch (part_.id) {
    case BACKUP_DATA:
      if (content_ && !content_(data_offset_, data, length)) {
        stopped_ = true;
        return false;
      }
      data_offset_ += length;
      // A maximum, because a sparse block seen earlier may already reach further than this data.
      content_end_ = std::max(content_end_, data_offset_);
      return true;
    case BACKUP_SPARSE_BLOCK: {
      // The block's first 8 bytes are its offset in the file.
      while (data_done_ < kSparseOffsetBytes && length > 0) {
        sparse_offset_[data_done_++] = *data++;
        --length;
        if (data_done_ == kSparseOffsetBytes) {
          sparse_base_ = 0;
          for (size_t i = 0; i < kSparseOffsetBytes; ++i) {
            // Least significant byte first: hex 14 followed by seven zero bytes gives offset 20.
            sparse_base_ |= uint64_t{sparse_offset_[i]} << (8 * i);
          }
          // A block that holds only its offset still extends the content size to that offset.
          content_end_ = std::max(content_end_, sparse_base_);
        }
      }
      if (length == 0) return true;
      // data_done_ includes the 8 offset bytes: with base 20 and 11 bytes seen, the next byte
      // belongs at 23.
      const uint64_t at = sparse_base_ + (data_done_ - kSparseOffsetBytes);
      if (content_ && !content_(at, data, length)) {
        stopped_ = true;
        return false;
      }
      data_done_ += length;
      content_end_ = std::max(content_end_, at + length);
      return true;
    }
    case BACKUP_EA_DATA:
      // Checked before appending, and the buffer is not cleared between parts, so the limit covers
      // the EA parts of a stream together.
      if (ea_.size() + length > kMaxEaBytes) return Fail("an attribute part larger than 1 MiB");
      ea_.append(reinterpret_cast<const char*>(data), length);
      return true;
    case BACKUP_REPARSE_DATA:
      if (reparse_.size() + length > kMaxEaBytes) return Fail("a link part larger than 1 MiB");
      reparse_.append(reinterpret_cast<const char*>(data), length);
      return true;
    default:
      return true;  // other parts are passed over
  }
}

bool StreamPartsParser::Feed(const uint8_t* data, size_t length) {
  if (failed_ || stopped_) return false;
  while (length > 0) {
    switch (state_) {
      case State::kHeader: {
        const size_t take = std::min(length, kStreamHeaderSize - header_fill_);
        std::memcpy(header_ + header_fill_, data, take);
        header_fill_ += take;
        data += take;
        length -= take;
        if (header_fill_ < kStreamHeaderSize) break;
        header_fill_ = 0;
        part_ = DecodeStreamHeader(header_);
        ++parts_;
        if (part_.id == BACKUP_INVALID) return Fail("a part of an unknown kind (0)");
        // Set before this part's data reaches the sink, so the sink can already use the facts
        // gathered ahead of it.
        if (part_.id != BACKUP_SECURITY_DATA && part_.id != BACKUP_EA_DATA &&
            part_.id != BACKUP_REPARSE_DATA) {
          facts_done_ = true;
        }
        if (part_.name_size > kMaxStreamNameBytes) return Fail("a part name longer than 64 KiB");
        if (part_.id == BACKUP_SPARSE_BLOCK && part_.size < kSparseOffsetBytes) {
          return Fail("a sparse block shorter than its offset");
        }
        data_done_ = 0;
        left_ = part_.name_size;
        state_ = State::kName;
        // An empty name or empty data is stepped over here; otherwise a stream ending right after
        // such a header would not count as ended.
        if (left_ == 0) {
          left_ = part_.size;
          state_ = left_ == 0 ? State::kHeader : State::kData;
        }
        break;
      }
      case State::kName: {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(length, left_));
        data += take;
        length -= take;
        left_ -= take;
        if (left_ == 0) {
          left_ = part_.size;
          state_ = left_ == 0 ? State::kHeader : State::kData;
        }
        break;
      }
      case State::kData: {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(length, left_));
        if (!TakeData(data, take)) return false;
        // TakeData counts sparse bytes itself, so adding them here would count them twice.
        if (part_.id != BACKUP_SPARSE_BLOCK) data_done_ += take;
        data += take;
        length -= take;
        left_ -= take;
        if (left_ == 0) state_ = State::kHeader;
        break;
      }
    }
  }
  return true;
}
