// ContainerSet: the parameters of the backup set being written, the block
// images built from them, and the two trailer writers.
//
// A set is one or more pieces. Each piece is a data area followed by a
// trailer: "SSET" block, piece name, set description, password text (only
// when encrypted), piece list (intermediate pieces, and the final piece of a
// split set), one "FILE" block plus name per written record, "ESET" block.
//
// The trailer writers write through a PieceOutput and stop at the first
// failed write, returning its code; the final trailer returns 1133 instead
// when a "FILE" block cannot be written.
#ifndef KESTRUN_CONTAINER_CONTAINER_SET_H_
#define KESTRUN_CONTAINER_CONTAINER_SET_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "container/container_blocks.h"
#include "container/piece_io.h"
#include "platform/win_types.h"

// One file record of the set as the trailer writes it: the fields of its
// "FILE" entry. Times are FILETIME values (UTC); the writer packs them.
struct TrailerRecord {
  std::u16string_view name;
  uint32_t attributes = 0;
  int64_t creation_time = 0;
  int64_t last_access_time = 0;
  int64_t last_write_time = 0;
  uint64_t size = 0;
  uint32_t type = 0;
  uint8_t piece_number = 0;
  uint8_t cut_marker = 0;
  uint64_t last_portion = 0;
  uint64_t cut_size = 0;
  uint64_t stored_length = 0;
  uint64_t offset = 0;
  uint32_t flags = 0;
  uint32_t crc_kept = 0;
  uint32_t crc = 0;
};

// The records a trailer writes, visited in their order one at a time, so
// that no copy of the whole set's records is made for a trailer.
class TrailerRecordSource {
 public:
  virtual ~TrailerRecordSource() = default;
  // Calls `visit` with every record in order; stops at and returns the first
  // nonzero result of `visit`, else 0. A record handed to `visit` (its name
  // too) need only live for that call.
  virtual int32_t ForEach(const std::function<int32_t(const TrailerRecord&)>& visit) const = 0;
};

// The records of a vector, as a source.
class TrailerRecordVector : public TrailerRecordSource {
 public:
  explicit TrailerRecordVector(const std::vector<TrailerRecord>& records) : records_(records) {}
  int32_t ForEach(const std::function<int32_t(const TrailerRecord&)>& visit) const override;

 private:
  const std::vector<TrailerRecord>& records_;
};

// Longest set description, in characters.
constexpr size_t kMaxDescriptionLength = 1023;

struct ContainerSet {
  // Fixed for the whole set.
  uint16_t compression_marker = 0;  // kCompressedSetMarker when compressed
  uint16_t encrypted = 0;
  uint16_t key_bits = 0;            // 0 when not encrypted
  std::u16string password;          // empty when not encrypted
  std::u16string container_path;    // destination folder + container name
  std::u16string description;
  SYSTEMTIME start_time{};          // local time the backup started

  // Advanced while the set is written.
  uint8_t piece_number = 1;
  bool split = false;
  std::vector<std::u16string> piece_list;  // final names of the closed pieces
  uint64_t data_end = 0;                   // end of the data area of the current piece
  uint32_t nonempty_files = 0;             // files with a nonzero size
  uint64_t total_stored = 0;               // stored bytes of the set, per fragment

  // Block images, built in place and written with one write each.
  SetBlockImage set_image{};
  FileBlockImage file_image{};
  EndBlockImage end_image{};

  // Starts a set: the fixed parameters as given, the description formatted
  // from the container path and start time, every counter back to its
  // initial value.
  void Begin(std::u16string_view path, const SYSTEMTIME& start, bool compressed,
             std::u16string_view set_password, uint16_t key_size_bits);
};

// "%s at %d-%d-%d on %d:%d:%d" of the path and the month, day, year, hour,
// minute and second, cut to kMaxDescriptionLength characters.
std::u16string FormatSetDescription(std::u16string_view container_path, const SYSTEMTIME& start);

// The time-zone bias written into "SSET": minutes to add to local time to
// get UTC, summer time included while it is in force.
int32_t CurrentTimeZoneBias();

// The name an intermediate piece takes when it is closed: the container path
// up to its last '.', "_%03d" of the piece number, ".KBF". 0, or 8201 when
// the path has no '.'.
int32_t MakePieceName(std::u16string_view container_path, uint8_t piece_number,
                      std::u16string* name);

// Writes the trailer of the last piece. A nonzero `result_so_far` is returned
// unchanged and nothing is written. T is set.data_end.
int32_t WriteFinalTrailer(ContainerSet& set, int32_t result_so_far,
                          const TrailerRecordSource& records, PieceOutput& out);
int32_t WriteFinalTrailer(ContainerSet& set, int32_t result_so_far,
                          const std::vector<TrailerRecord>& records, PieceOutput& out);

// Writes the trailer of a full piece at `position` (the bytes written to the
// piece so far), marks the set split and adds the piece's new name to the
// piece list; `new_name` gets that name for the rename. 0, 8201 before
// anything is written when the container path has no '.', or the code of the
// failed write.
int32_t WriteIntermediateTrailer(ContainerSet& set, uint64_t position,
                                 const TrailerRecordSource& records, PieceOutput& out,
                                 std::u16string* new_name);
int32_t WriteIntermediateTrailer(ContainerSet& set, uint64_t position,
                                 const std::vector<TrailerRecord>& records, PieceOutput& out,
                                 std::u16string* new_name);

#endif  // KESTRUN_CONTAINER_CONTAINER_SET_H_
