// Reading an item's backup stream as it is decoded, without writing it
// anywhere: the stream is a series of parts, each a WIN32_STREAM_ID header
// (20 bytes, then the name) and its data (backup_format.h). The parser takes
// the decoded bytes in chunks of any size and hands on
//
//   - the content of the file: the data of BACKUP_DATA parts, back to back
//     from offset 0, and of BACKUP_SPARSE_BLOCK parts at the offset each
//     block names (its first 8 bytes);
//   - the item's BACKUP_EA_DATA part whole (the Linux facts: mode, owner,
//     "user.*" attributes), up to kMaxEaBytes;
//   - the target of a BACKUP_REPARSE_DATA part (a symbolic link), whole.
//
// A stream is sound when every part header is whole, no name is longer than
// kMaxStreamNameBytes, and the stream ends exactly where a part ends.
#ifndef KESTRUN_RECOVERY_STREAM_PARTS_H_
#define KESTRUN_RECOVERY_STREAM_PARTS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/backup_format.h"

constexpr size_t kMaxStreamNameBytes = 65536;
constexpr size_t kMaxEaBytes = 1 << 20;
constexpr size_t kSparseOffsetBytes = 8;

class StreamPartsParser {
 public:
  // Receives content bytes at their offset in the file; false stops the
  // parse (Feed then returns false with stopped() true).
  using ContentSink = std::function<bool(uint64_t offset, const uint8_t* data, size_t length)>;

  explicit StreamPartsParser(ContentSink content = nullptr) : content_(std::move(content)) {}

  // Takes the next decoded bytes. False when the stream is malformed or the
  // sink stopped it.
  bool Feed(const uint8_t* data, size_t length);
  // True when the stream ended at a part boundary.
  bool Ended() const { return !failed_ && state_ == State::kHeader && header_fill_ == 0; }

  bool failed() const { return failed_; }
  bool stopped() const { return stopped_; }
  const std::string& problem() const { return problem_; }
  // The EA part's bytes (empty when the stream has none) and the link target
  // bytes of a reparse part, as stored.
  const std::string& ea_bytes() const { return ea_; }
  const std::string& reparse_bytes() const { return reparse_; }
  // Bytes of the file's content: the end of its last data part or block.
  uint64_t content_size() const { return content_end_; }
  uint64_t parts() const { return parts_; }
  // True once the parts that carry the item's facts (security, attributes,
  // a link's reparse part) are behind: another part has begun, or the
  // stream ended.
  bool facts_done() const { return facts_done_ || (Ended() && parts_ > 0); }

 private:
  enum class State { kHeader, kName, kData };
  bool Fail(const char* problem);
  bool TakeData(const uint8_t* data, size_t length);

  ContentSink content_;
  State state_ = State::kHeader;
  uint8_t header_[kStreamHeaderSize] = {};
  size_t header_fill_ = 0;
  StreamHeader part_;
  uint64_t left_ = 0;          // bytes of the current name or data still to come
  uint64_t data_done_ = 0;     // data bytes of the current part seen so far
  uint8_t sparse_offset_[kSparseOffsetBytes] = {};
  uint64_t sparse_base_ = 0;
  uint64_t data_offset_ = 0;   // next content offset of BACKUP_DATA parts
  uint64_t content_end_ = 0;
  uint64_t parts_ = 0;
  std::string ea_;
  std::string reparse_;
  std::string problem_;
  bool failed_ = false;
  bool stopped_ = false;
  bool facts_done_ = false;
};

#endif  // KESTRUN_RECOVERY_STREAM_PARTS_H_
