/*
 * Prepares the input of an end-to-end backup job and reads back what the job left on disk.
 * HostFolder points the library at temporary folders through environment variables and writes the
 * job XML there, so one must be alive before RunBackupJob starts a job. During the run,
 * RecordingCallback stores what the host is told and supplies the answers. Afterwards the piece
 * readers parse the containers byte by byte, and their findings are held against the catalog.
 */
#include "tests/e2e_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "container/container_blocks.h"
#include "job/protected_text.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace fs = std::filesystem;

void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, so use Exists to tell a missing file from
// an empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

void SetModifyTime(const std::string& path, int64_t seconds) {
  struct utimbuf times;
  times.actime = static_cast<time_t>(seconds);
  times.modtime = static_cast<time_t>(seconds);
  utime(path.c_str(), &times);
}

std::u16string WindowsForm(const std::string& linux_path) { return LinuxPathToWindows(linux_path); }

std::string Utf8(const std::u16string& text) { return Utf16ToUtf8(text); }

namespace {

// One pass over the bytes, so the ampersands it inserts are not escaped again. Apostrophes stay as
// they are because Attribute puts values in double quotes, and UTF-8 multi-byte characters pass
// through unchanged.
std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The leading space lets results be appended straight after an element name or another attribute.
std::string Attribute(const std::string& name, const std::string& value) {
  return " " + name + "=\"" + XmlEscape(value) + "\"";
}

}  // namespace

HostFolder::HostFolder() : folder_("kestrun-host"), key_home_("kestrun-keys") {
  setenv("KESTRUN_HOST_FOLDER", folder_.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", key_home_.path().c_str(), 1);
  fs::create_directories(folder_.path() + "/Jobs");
}

// Unsets the variables rather than restoring earlier values. This body runs before the folder
// members are destroyed, so the variables never outlive them.
HostFolder::~HostFolder() {
  unsetenv("KESTRUN_HOST_FOLDER");
  unsetenv("XDG_CONFIG_HOME");
}

std::string HostFolder::JobPath(int32_t id) const {
  return path() + "/Jobs/" + std::to_string(id) + ".xml";
}

void HostFolder::WriteJob(int32_t id, const JobOptions& job) const {
  std::string root = "<job_def" + Attribute("name", "test job");
  if (job.compress) root += Attribute("compression", "1");
  // The key size is written only together with a password; setting key_size alone changes nothing
  // in the file.
  if (!job.password.empty()) {
    std::u16string sealed;
    EXPECT_EQ(SealProtectedText(job.password, &sealed), 0);
    root += Attribute("password", Utf8(sealed));
    root += Attribute("Hint", "a hint");
    root += Attribute("key_size", std::to_string(job.key_size));
  }
  // Only negative counts leave the attribute out: -1 writes nothing, while 0 writes
  // backup_count="0".
  if (job.backup_count >= 0) root += Attribute("backup_count", std::to_string(job.backup_count));
  // Inserted unescaped, so the caller supplies the leading space and any escaping.
  root += job.extra_root_attributes + ">\n";
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + root;
  xml += "  <destination" + Attribute("media_type", job.media_type) + job.destination_attributes +
         ">\n";
  // drive_destination wins over destination_path, which wins over destination. Only the last is a
  // Linux path and gets converted; "E:\" is written as it stands.
  const std::u16string destination = !job.drive_destination.empty() ? job.drive_destination
                                     : !job.destination_path.empty() ? job.destination_path
                                                                     : WindowsForm(job.destination);
  xml += "    <path" + Attribute("value", Utf8(destination)) + "/>\n";
  xml += "  </destination>\n  <source>\n    <host>\n      <filesystem>\n";
  for (const std::string& source : job.sources) {
    xml += "        <node" + Attribute("path", Utf8(WindowsForm(source))) + "/>\n";
  }
  for (const JobOptions::TypeSearch& search : job.searches) {
    xml += "        <node" + Attribute("path", Utf8(WindowsForm(search.path))) + ">";
    for (const std::string& type : search.types) xml += "<ext" + Attribute("type", type) + "/>";
    xml += "</node>\n";
  }
  xml += "      </filesystem>\n" + job.host_xml + "    </host>\n  </source>\n" + job.extra_elements + "</job_def>\n";
  WriteFile(JobPath(id), xml);
}

void HostFolder::WriteSettings(const std::string& content) const {
  WriteFile(path() + "/IOrvane.ini", content);
}

// user_data must be the RecordingCallback itself, as RunBackupJob passes it. The call is stored
// before the answer is chosen, so a call answered with an abort code is counted too. The text is
// copied, and a null text1 becomes an empty string.
int32_t RecordingCallback::Callback(StatusRecord* record, void* user_data, void* /*reply*/) {
  auto* self = static_cast<RecordingCallback*>(user_data);
  HostCall call{record->kind,         record->code,  record->percentage,
                record->system_error, record->error, record->text1 ? record->text1 : u""};
  self->calls.push_back(call);
  return self->answer ? self->answer(call) : 0;
}

int RecordingCallback::Count(int32_t kind, int32_t code) const {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const HostCall& c) {
    return c.kind == kind && c.code == code;
  }));
}

bool LogHas(const std::vector<LogRow>& rows, const std::u16string& message) {
  return std::any_of(rows.begin(), rows.end(), [&](const LogRow& r) { return r.msg == message; });
}

// A folder that cannot be opened gives an empty list. The extension match is case-sensitive and
// subfolders are not searched. Sorting is by characters, so "x_10.KBF" comes before "x_2.KBF".
std::vector<std::string> PiecesIn(const std::string& folder) {
  std::vector<std::string> pieces;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    if (entry.path().extension() == ".KBF") pieces.push_back(entry.path().string());
  }
  std::sort(pieces.begin(), pieces.end());
  return pieces;
}

namespace {

// The casts to uint8_t keep bytes above 0x7F from being sign-extended: 0x34 0x12 gives 0x1234. The
// caller must make sure that at + 1 is inside the string.
uint16_t Le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}

// The length counts bytes, not characters, and a zero unit ends the text early. An odd last byte
// is ignored: length 5 reads two units.
std::u16string Utf16At(const std::string& bytes, size_t at, size_t length_bytes) {
  std::u16string out;
  for (size_t i = 0; i + 1 < length_bytes; i += 2) {
    char16_t c = Le16(bytes, at + i);
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

}  // namespace

// Works from the back of the file: the end block gives the offset of the set block, whose strings
// are followed by the file blocks. Any early return leaves ok false but keeps the name and entries
// read so far.
PieceTrailerView ReadPieceTrailer(const std::string& piece_path) {
  PieceTrailerView view;
  std::string bytes = ReadFile(piece_path);
  // Also keeps the unsigned subtractions of kEndBlockSize below from wrapping around.
  if (bytes.size() < kEndBlockSize) return view;
  EndBlockImage end;
  std::memcpy(end.data(), bytes.data() + bytes.size() - kEndBlockSize, kEndBlockSize);
  if (!HasTag(end.data(), "ESET")) return view;
  EndBlockFields end_fields = ParseEndBlock(end);
  uint64_t t = end_fields.trailer_offset;
  if (t + kSetBlockSize > bytes.size() - kEndBlockSize) return view;
  SetBlockImage set;
  std::memcpy(set.data(), bytes.data() + t, kSetBlockSize);
  if (!HasTag(set.data(), "SSET")) return view;
  SetBlockFields set_fields = ParseSetBlock(set);
  size_t strings = t + kSetBlockSize;
  view.piece_name = Utf16At(bytes, strings, set_fields.name_length);
  // The file blocks start after whichever string ends last, with positions counted from the start
  // of the strings. Name 20 and description 10 end at 30, a password at 30 of length 16 ends at
  // 46, and a piece list at 46 of length 8 ends at 54, so 54 is used.
  size_t strings_end = set_fields.name_length + set_fields.description_length;
  strings_end = std::max<size_t>(strings_end, set_fields.password_position + set_fields.password_length);
  strings_end =
      std::max<size_t>(strings_end, set_fields.piece_list_position + set_fields.piece_list_length);
  size_t at = strings + strings_end;
  size_t end_at = bytes.size() - kEndBlockSize;
  while (at + kFileBlockSize <= end_at) {
    FileBlockImage file;
    std::memcpy(file.data(), bytes.data() + at, kFileBlockSize);
    if (!HasTag(file.data(), "FILE")) return view;
    FileBlockFields f = ParseFileBlock(file);
    TrailerEntry entry{Utf16At(bytes, at + kFileBlockSize, f.name_length), f.type,
                       f.header.offset, f.header.stored_length, f.header.source_size, f.flags,
                       f.header.piece_number};
    view.entries.push_back(entry);
    // next_entry is an offset from the start of the file. It must move forward, or the loop might
    // not end, and must not pass the end block.
    if (f.header.next_entry <= at || f.header.next_entry > end_at) return view;
    at = f.header.next_entry;
  }
  // The chain has to land exactly on the end block; leftover bytes too few for another file block
  // make the check fail. A trailer without entries passes if its strings reach the end block.
  view.ok = at == end_at;
  view.final_piece = end_fields.final_piece != 0;
  view.piece_number = set_fields.piece_number;
  return view;
}

void ExpectPiecesAgreeWithCatalog(const std::string& destination, const std::string& catalog_path) {
  std::list<BKCatalogEntry> rows;
  ASSERT_EQ(GetAllCatalog(WindowsForm(catalog_path).c_str(), rows), 0);
  for (const std::string& piece : PiecesIn(destination)) {
    PieceTrailerView view = ReadPieceTrailer(piece);
    EXPECT_TRUE(view.ok) << piece;
    std::u16string piece_windows = WindowsForm(piece);
    // A multimap keeps several files that share an offset. Entries with equal offsets compare in
    // insertion order, so trailer and catalog must list those in the same order.
    std::multimap<uint64_t, uint64_t> trailer_files;  // offset -> stored length
    for (const TrailerEntry& e : view.entries) {
      // A trailer entry can carry another piece's number; such entries are skipped, since the
      // catalog rows below are limited to this piece.
      if (e.type == kEntryTypeFile && e.piece_number == view.piece_number) {
        trailer_files.emplace(e.offset, e.stored_length);
      }
    }
    std::multimap<uint64_t, uint64_t> catalog_files;
    for (const BKCatalogEntry& row : rows) {
      // belong is compared with the full Windows path, so the folder must be given by the same
      // path the backup recorded.
      if (row.type == kEntryTypeFile && row.belong == piece_windows) {
        catalog_files.emplace(static_cast<uint64_t>(row.offset), static_cast<uint64_t>(row.comp_size));
      }
    }
    EXPECT_EQ(trailer_files, catalog_files) << piece;
  }
}

int32_t RunBackupJob(int32_t id, RecordingCallback& host) {
  return StartFileBackup(id, &host, &RecordingCallback::Callback);
}
