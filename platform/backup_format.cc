/*
 * Converts backup stream headers and their payloads (extended attributes, security descriptors,
 * reparse data) to bytes and back. Encoders build a string through the little-endian Put helpers,
 * and decoders read through the matching Get helpers. Most decoders return false when lengths
 * disagree; DecodeStreamHeader has no length to check, so its caller must supply the full 20 fixed
 * bytes. Payloads nest: a hard link is a path inside a reparse buffer inside a stream.
 */
#include "platform/backup_format.h"

namespace {

// Low byte first, whatever the host's byte order: 0x1234 is written as 34 12.
void PutU16(std::string* out, uint16_t value) {
  out->push_back(static_cast<char>(value & 0xFF));
  out->push_back(static_cast<char>(value >> 8));
}
void PutU32(std::string* out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<char>((value >> shift) & 0xFF));
}
void PutU64(std::string* out, uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8) out->push_back(static_cast<char>((value >> shift) & 0xFF));
}
// The bytes are widened before shifting, because a top byte of 0x80 or more shifted by 24 would
// not fit a signed int.
uint32_t GetU32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}
uint16_t GetU16(const unsigned char* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

// A Unix SID S-1-22-<kind>-<id>: revision 1, two sub-authorities,
// identifier authority 22 (big-endian, 6 bytes).
void PutUnixSid(std::string* out, uint32_t kind, uint32_t id) {
  // Takes 16 bytes: 1 + 1 + 6 for the head, then two sub-authorities of 4. Unlike the authority,
  // those are little-endian.
  out->push_back(1);
  out->push_back(2);
  const unsigned char authority[6] = {0, 0, 0, 0, 0, 22};
  out->append(reinterpret_cast<const char*>(authority), 6);
  PutU32(out, kind);
  PutU32(out, id);
}

}  // namespace

std::string EncodeStreamHeader(DWORD id, DWORD attributes, uint64_t size, std::u16string_view name) {
  std::string out;
  PutU32(&out, id);
  PutU32(&out, attributes);
  PutU64(&out, size);
  // Counted in bytes, not units, so a 10-unit name gives 20. `size` is written as passed and is
  // not adjusted for the name.
  PutU32(&out, static_cast<uint32_t>(name.size() * 2));
  for (char16_t c : name) PutU16(&out, c);
  return out;
}

StreamHeader DecodeStreamHeader(const unsigned char* bytes) {
  StreamHeader header;
  header.id = GetU32(bytes);
  header.attributes = GetU32(bytes + 4);
  header.size = static_cast<uint64_t>(GetU32(bytes + 8)) | static_cast<uint64_t>(GetU32(bytes + 12)) << 32;
  header.name_size = GetU32(bytes + 16);
  return header;
}

std::string EncodeEaList(const std::vector<EaEntry>& entries) {
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) {
    const EaEntry& entry = entries[i];
    size_t start = out.size();
    size_t length = 8 + entry.name.size() + 1 + entry.value.size();
    // Rounds up to a multiple of 4 so that the next entry starts aligned. A 5-byte name and a
    // 3-byte value give 8 + 5 + 1 + 3 = 17, padded to 20.
    size_t padded = (length + 3) & ~static_cast<size_t>(3);
    bool last = i + 1 == entries.size();
    // The distance to the next entry, with 0 marking the last one, which also gets no padding.
    PutU32(&out, last ? 0 : static_cast<uint32_t>(padded));
    out.push_back(static_cast<char>(entry.flags));
    out.push_back(static_cast<char>(entry.name.size()));
    PutU16(&out, static_cast<uint16_t>(entry.value.size()));
    out.append(entry.name);
    out.push_back('\0');
    out.append(entry.value);
    if (!last) out.resize(start + padded, '\0');
  }
  return out;
}

// Walks the entries by their distances. An empty input is a valid empty list; any other must reach
// an entry whose distance is 0. On failure, the entries decoded so far stay in the list.
bool DecodeEaList(std::string_view bytes, std::vector<EaEntry>* entries) {
  entries->clear();
  size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 8) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    uint32_t next = GetU32(p);
    size_t name_length = p[5];
    size_t value_length = GetU16(p + 6);
    size_t length = 8 + name_length + 1 + value_length;
    if (bytes.size() - at < length) return false;
    EaEntry entry;
    entry.flags = p[4];
    entry.name.assign(bytes.data() + at + 8, name_length);
    entry.value.assign(bytes.data() + at + 8 + name_length + 1, value_length);
    entries->push_back(std::move(entry));
    if (next == 0) return true;
    // A distance shorter than the entry would overlap it. One that lands exactly on the end passes
    // here, but the loop then stops without a last entry and the result is false.
    if (next < length || next > bytes.size() - at) return false;
    at += next;
  }
  return bytes.empty();
}

std::string EncodeU32(uint32_t value) {
  std::string out;
  PutU32(&out, value);
  return out;
}

bool DecodeU32(std::string_view value, uint32_t* out) {
  if (value.size() != 4) return false;
  *out = GetU32(reinterpret_cast<const unsigned char*>(value.data()));
  return true;
}

// Owner and group follow the header directly, so their offsets are 20 and 36 and the whole takes
// 52 bytes. Self-relative means the offsets count from the descriptor's start.
std::string EncodeUnixSecurityDescriptor(uint32_t uid, uint32_t gid) {
  constexpr uint32_t kHeaderSize = 20;
  constexpr uint32_t kSidSize = 16;
  constexpr uint16_t kSelfRelative = 0x8000;
  std::string out;
  out.push_back(1);  // revision
  out.push_back(0);
  PutU16(&out, kSelfRelative);
  PutU32(&out, kHeaderSize);             // owner
  PutU32(&out, kHeaderSize + kSidSize);  // group
  PutU32(&out, 0);                       // no SACL
  PutU32(&out, 0);                       // no DACL
  PutUnixSid(&out, 1, uid);
  PutUnixSid(&out, 2, gid);
  return out;
}

std::string EncodeReparseBuffer(DWORD tag, std::string_view data) {
  std::string out;
  PutU32(&out, tag);
  PutU16(&out, static_cast<uint16_t>(data.size()));
  PutU16(&out, 0);
  out.append(data);
  return out;
}

bool DecodeReparseBuffer(std::string_view bytes, DWORD* tag, std::string* data) {
  if (bytes.size() < kReparseHeaderSize) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t length = GetU16(p + 4);
  // The stored length leaves out the header and must match exactly, so trailing bytes are refused
  // as well as missing ones. The outputs are untouched on failure.
  if (bytes.size() - kReparseHeaderSize != length) return false;
  *tag = GetU32(p);
  data->assign(bytes.substr(kReparseHeaderSize));
  return true;
}

std::string EncodeLxSymlinkData(std::string_view target) {
  std::string out;
  PutU32(&out, kLxSymlinkVersion);
  out.append(target);
  return out;
}

bool DecodeLxSymlinkData(std::string_view data, std::string* target) {
  // A version with no text after it is refused, so a decoded target has at least one byte.
  if (data.size() <= 4) return false;
  if (GetU32(reinterpret_cast<const unsigned char*>(data.data())) != kLxSymlinkVersion) return false;
  target->assign(data.substr(4));
  return true;
}

// The stream size covers the offset as well as the block, so the caller still has to write
// `length` bytes of data after the returned ones.
std::string EncodeSparseBlockStart(uint64_t offset, uint64_t length) {
  std::string out = EncodeStreamHeader(BACKUP_SPARSE_BLOCK, STREAM_NORMAL_ATTRIBUTE, kSparseOffsetSize + length);
  PutU64(&out, offset);
  return out;
}

// Returns a complete stream, with nothing left to append. The 4-unit path "C:\a" becomes 8 bytes,
// its reparse buffer 16, and the stream 20 + 16 = 36.
std::string EncodeHardLinkStream(std::u16string_view first_path) {
  std::string path;
  for (char16_t c : first_path) PutU16(&path, c);
  std::string reparse = EncodeReparseBuffer(IO_REPARSE_TAG_KESTRUN_HARDLINK, path);
  return EncodeStreamHeader(BACKUP_REPARSE_DATA, STREAM_NORMAL_ATTRIBUTE, reparse.size()) + reparse;
}
