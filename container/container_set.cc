/*
 * Builds and writes the trailer that closes each piece of a backup set. Begin fixes the set's
 * parameters, then WriteIntermediateTrailer closes a full piece that others follow and
 * WriteFinalTrailer closes the last one. Both encode the strings first and check that they fit,
 * then write the set block with its strings, the file entries and the end block. That order is
 * fixed, because the blocks hold offsets computed ahead from the sizes. ContainerSet carries the
 * piece number, piece list and block images between calls; the caller advances the piece number.
 */
#include "container/container_set.h"

#include "include/kestrun.h"
#include "platform/format.h"
#include "platform/times.h"
#include "platform/win_error.h"

namespace {

constexpr size_t kMaxFieldBytes = 0xFFFF;  // string lengths are 16-bit

// Appends the UTF-16LE bytes of `text` and one NUL unit.
void AppendText(std::vector<uint8_t>* bytes, std::u16string_view text) {
  for (char16_t c : text) {
    bytes->push_back(static_cast<uint8_t>(c & 0xFF));
    bytes->push_back(static_cast<uint8_t>(c >> 8));
  }
  bytes->push_back(0);
  bytes->push_back(0);
}

std::vector<uint8_t> TextBytes(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() * 2 + 2);
  AppendText(&bytes, text);
  return bytes;
}

int32_t WriteBytes(PieceOutput& out, const std::vector<uint8_t>& bytes) {
  return out.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Encoded before any write, so that the sizes, terminators included, can go into the set block and
// into the offset of the first entry.
struct TrailerStrings {
  std::vector<uint8_t> name;
  std::vector<uint8_t> description;
  std::vector<uint8_t> password;    // empty when not encrypted
  std::vector<uint8_t> piece_list;  // empty when the trailer has none

  // Every length and position must fit its 16-bit field.
  bool FitFields() const {
    // The three strings are checked as a sum because the piece list starts right after them, at n
    // + d + p. Lengths of 44, 94 and 14 bytes put it at 152. Once this holds, the uint16_t casts
    // in WriteSetPart lose nothing.
    return name.size() + description.size() + password.size() <= kMaxFieldBytes &&
           piece_list.size() <= kMaxFieldBytes;
  }
};

TrailerStrings MakeStrings(const ContainerSet& set, std::u16string_view piece_name,
                           bool with_piece_list) {
  TrailerStrings strings;
  strings.name = TextBytes(piece_name);
  strings.description = TextBytes(set.description);
  if (set.encrypted) strings.password = TextBytes(set.password);
  if (with_piece_list) {
    // Each name brings its own NUL and one more NUL unit ends the list. A single 25-character name
    // takes 25 * 2 + 2 + 2 = 54 bytes.
    for (const std::u16string& name : set.piece_list) AppendText(&strings.piece_list, name);
    strings.piece_list.push_back(0);
    strings.piece_list.push_back(0);
  }
  return strings;
}

// Builds the "SSET" image and writes it and the strings that follow it.
int32_t WriteSetPart(ContainerSet& set, const TrailerStrings& strings, uint64_t trailer_offset,
                     bool final_piece, const PackedTime& backup_time, PieceOutput& out) {
  const auto n = static_cast<uint16_t>(strings.name.size());
  const auto d = static_cast<uint16_t>(strings.description.size());
  const auto p = static_cast<uint16_t>(strings.password.size());
  SetBlockFields fields;
  fields.compression_marker = set.compression_marker;
  fields.key_bits = set.encrypted ? set.key_bits : 0;
  fields.encrypted = set.encrypted ? 1 : 0;
  fields.piece_number = set.piece_number;
  fields.name_length = n;
  fields.description_length = d;
  fields.password_length = p;
  // Positions count bytes from the end of the set block, where the name starts at 0. With a
  // 44-byte name and a 94-byte description the password is at 138.
  fields.password_position = set.encrypted ? static_cast<uint16_t>(n + d) : 0;
  fields.trailer_offset = trailer_offset;
  fields.backup_time = backup_time;
  fields.time_zone_bias = CurrentTimeZoneBias();
  fields.final_piece = final_piece ? 1 : 0;
  if (!strings.piece_list.empty()) {
    fields.piece_list_length = static_cast<uint16_t>(strings.piece_list.size());
    fields.piece_list_position = static_cast<uint16_t>(n + d + p);
  }
  BuildSetBlock(&set.set_image, fields);
  // The writes must keep this order with nothing between them, since the positions above and the
  // callers' first_entry assume it. An empty optional string is skipped and adds nothing to those
  // sums.
  int32_t result = out.Write(set.set_image.data(), kSetBlockSize);
  if (result == 0) result = WriteBytes(out, strings.name);
  if (result == 0) result = WriteBytes(out, strings.description);
  if (result == 0 && !strings.password.empty()) result = WriteBytes(out, strings.password);
  if (result == 0 && !strings.piece_list.empty()) result = WriteBytes(out, strings.piece_list);
  return result;
}

// Writes a "FILE" entry for every record with nonzero flags that lies in a
// piece up to the current one. In the final trailer a failed block write
// gives 1133; otherwise the failed write's code is returned.
int32_t WriteEntries(ContainerSet& set, const TrailerRecordSource& records, uint64_t position,
                     const PackedTime& backup_time, bool final_trailer, PieceOutput& out) {
  std::vector<uint8_t> name;  // one buffer for every entry's name
  // The lambda advances this function's own copy of position as entries are written; a skipped
  // record leaves it alone. A nonzero return ends the walk and becomes the result.
  return records.ForEach([&](const TrailerRecord& record) -> int32_t {
    // The source may already hold records of later pieces: with piece_number 2, a record of piece
    // 3 is left out.
    if (record.flags == 0 || record.piece_number > set.piece_number) return 0;
    name.clear();
    AppendText(&name, record.name);
    if (name.size() > kMaxFieldBytes) return static_cast<int32_t>(ERROR_FILENAME_EXCED_RANGE);
    FileBlockFields fields;
    // The link is an offset within the piece, known before the write because both sizes are. An
    // entry at 1310 with an 18-byte name links to 1310 + 130 + 18 = 1458. The last entry's link is
    // where the end block goes.
    fields.header.next_entry = position + kFileBlockSize + name.size();
    fields.header.source_size = record.size;
    fields.header.offset = record.offset;
    fields.header.stored_length = record.stored_length;
    fields.header.last_portion = record.last_portion;
    fields.header.piece_number = record.piece_number;
    fields.header.cut_marker = record.cut_marker;
    fields.header.cut_size = record.cut_size;
    fields.attributes = record.attributes;
    fields.last_write_time = PackFileTime(record.last_write_time);
    fields.creation_time = PackFileTime(record.creation_time);
    fields.backup_time = backup_time;
    fields.last_access_time = PackFileTime(record.last_access_time);
    fields.type = record.type;
    fields.name_length = static_cast<uint16_t>(name.size());
    fields.crc = record.crc;
    fields.flags = record.flags;
    fields.crc_present = record.crc_kept;
    BuildFileBlock(&set.file_image, fields);
    int32_t result = out.Write(set.file_image.data(), kFileBlockSize);
    if (result != 0) return final_trailer ? kResultTrailerEntryWrite : result;
    result = WriteBytes(out, name);
    if (result != 0) return result;
    position = fields.header.next_entry;
    return 0;
  });
}

}  // namespace

int32_t TrailerRecordVector::ForEach(
    const std::function<int32_t(const TrailerRecord&)>& visit) const {
  for (const TrailerRecord& record : records_) {
    if (const int32_t result = visit(record); result != 0) return result;
  }
  return 0;
}

int32_t CurrentTimeZoneBias() {
  TIME_ZONE_INFORMATION zone{};
  const DWORD kind = GetTimeZoneInformation(&zone);
  // DaylightBias is added to Bias only while summer time is in force: -60 and -60 give -120,
  // against -60 in winter.
  return kind == TIME_ZONE_ID_DAYLIGHT ? zone.Bias + zone.DaylightBias : zone.Bias;
}

void ContainerSet::Begin(std::u16string_view path, const SYSTEMTIME& start, bool compressed,
                         std::u16string_view set_password, uint16_t key_size_bits) {
  compression_marker = compressed ? kCompressedSetMarker : 0;
  encrypted = set_password.empty() ? 0 : 1;
  if (encrypted) {
    // A size other than 192 or 256 becomes 128, and without a password the size is ignored.
    key_bits = (key_size_bits == 192 || key_size_bits == 256) ? key_size_bits : 128;
  } else {
    key_bits = 0;
  }
  password = encrypted ? std::u16string(set_password) : std::u16string();
  container_path = path;
  start_time = start;
  description = FormatSetDescription(path, start);
  piece_number = 1;
  split = false;
  piece_list.clear();
  data_end = 0;
  nonempty_files = 0;
  total_stored = 0;
  set_image.fill(0);
  file_image.fill(0);
  end_image.fill(0);
}

std::u16string FormatSetDescription(std::u16string_view container_path, const SYSTEMTIME& start) {
  std::u16string text = FormatText(u"%s at %d-%d-%d on %d:%d:%d", container_path, start.wMonth,
                                   start.wDay, start.wYear, start.wHour, start.wMinute,
                                   start.wSecond);
  if (text.size() > kMaxDescriptionLength) text.resize(kMaxDescriptionLength);
  return text;
}

int32_t MakePieceName(std::u16string_view container_path, uint8_t piece_number,
                      std::u16string* name) {
  // The last dot counts, so one in a folder name before it does no harm: D:\a.b\Set.KBF with piece
  // 12 gives D:\a.b\Set_012.KBF. Without a dot, *name is left as it was.
  size_t dot = container_path.rfind(u'.');
  if (dot == std::u16string_view::npos) return kResultCannotOpen;
  *name = std::u16string(container_path.substr(0, dot)) + FormatText(u"_%03d", piece_number) +
          u".KBF";
  return 0;
}

int32_t WriteFinalTrailer(ContainerSet& set, int32_t result_so_far,
                          const std::vector<TrailerRecord>& records, PieceOutput& out) {
  return WriteFinalTrailer(set, result_so_far, TrailerRecordVector(records), out);
}

int32_t WriteFinalTrailer(ContainerSet& set, int32_t result_so_far,
                          const TrailerRecordSource& records, PieceOutput& out) {
  if (result_so_far != 0) return result_so_far;
  // The last piece of a split set keeps the container path as its name, so that path ends the
  // list. It must be added before MakeStrings encodes the list; the saved copy restores the list
  // if the strings don't fit.
  std::vector<std::u16string> saved_list = set.piece_list;
  if (set.split) set.piece_list.push_back(set.container_path);
  TrailerStrings strings = MakeStrings(set, set.container_path, set.split);
  if (!strings.FitFields()) {
    set.piece_list = saved_list;
    return static_cast<int32_t>(ERROR_FILENAME_EXCED_RANGE);
  }
  const uint64_t trailer_offset = set.data_end;
  const PackedTime backup_time = PackSystemTime(set.start_time);
  int32_t result = WriteSetPart(set, strings, trailer_offset, true, backup_time, out);
  if (result != 0) return result;
  // The entries start after the set block and its strings. With data_end 1000, a 158-byte block,
  // strings of 44, 94 and 14 bytes and no list, this is 1310.
  const uint64_t first_entry = trailer_offset + kSetBlockSize + strings.name.size() +
                               strings.description.size() + strings.password.size() +
                               strings.piece_list.size();
  result = WriteEntries(set, records, first_entry, backup_time, true, out);
  if (result != 0) return result;
  EndBlockFields end;
  end.compression_marker = set.compression_marker;
  end.file_count = set.nonempty_files;
  end.total_stored = set.total_stored;
  end.trailer_offset = trailer_offset;
  end.piece_number = set.piece_number;
  end.final_piece = 1;
  end.backup_time = backup_time;
  end.encrypted = set.encrypted ? 1 : 0;
  end.final_piece_again = 1;
  end.split = set.split ? 1 : 0;
  BuildEndBlock(&set.end_image, end);
  return out.Write(set.end_image.data(), kEndBlockSize);
}

int32_t WriteIntermediateTrailer(ContainerSet& set, uint64_t position,
                                 const std::vector<TrailerRecord>& records, PieceOutput& out,
                                 std::u16string* new_name) {
  return WriteIntermediateTrailer(set, position, TrailerRecordVector(records), out, new_name);
}

int32_t WriteIntermediateTrailer(ContainerSet& set, uint64_t position,
                                 const TrailerRecordSource& records, PieceOutput& out,
                                 std::u16string* new_name) {
  std::u16string piece_name;
  int32_t result = MakePieceName(set.container_path, set.piece_number, &piece_name);
  if (result != 0) return result;
  set.split = true;
  // The list includes the piece being closed, so the trailer of piece 2 names pieces 1 and 2. If
  // the strings don't fit, the name is taken out again and new_name is not set.
  set.piece_list.push_back(piece_name);
  TrailerStrings strings = MakeStrings(set, piece_name, true);
  if (!strings.FitFields()) {
    set.piece_list.pop_back();
    return static_cast<int32_t>(ERROR_FILENAME_EXCED_RANGE);
  }
  if (new_name != nullptr) *new_name = piece_name;
  const PackedTime backup_time = PackSystemTime(set.start_time);
  result = WriteSetPart(set, strings, position, false, backup_time, out);
  if (result != 0) return result;
  const uint64_t first_entry = position + kSetBlockSize + strings.name.size() +
                               strings.description.size() + strings.password.size() +
                               strings.piece_list.size();
  result = WriteEntries(set, records, first_entry, backup_time, false, out);
  if (result != 0) return result;
  EndBlockFields end;
  end.compression_marker = set.compression_marker;
  end.trailer_offset = position;
  end.piece_number = set.piece_number;
  end.backup_time = backup_time;
  end.encrypted = set.encrypted ? 1 : 0;
  end.split = 1;
  BuildEndBlock(&set.end_image, end);
  return out.Write(set.end_image.data(), kEndBlockSize);
}
