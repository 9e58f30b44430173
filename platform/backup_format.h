// The Windows backup stream format, as BackupRead makes it and BackupWrite
// takes it, and the records inside its streams.
//
// A stream is a series of parts, each a WIN32_STREAM_ID header followed by
// its data:
//   u32 stream id, u32 stream attributes, u64 size, u32 name size (bytes),
//   the name (UTF-16 LE), then `size` bytes of data.
// All numbers are little-endian. The Linux facts of a file travel in a
// BACKUP_EA_DATA part laid out as FILE_FULL_EA_INFORMATION entries, as WSL
// keeps them: "$LXUID", "$LXGID", "$LXMOD" (u32 each), "$LXDEV" (u32 major,
// u32 minor; device nodes only), and one entry per "user.*" extended
// attribute under its full name. The BACKUP_SECURITY_DATA part is a
// self-relative security descriptor with the owner S-1-22-1-<uid> and the
// group S-1-22-2-<gid> and no access lists.
//
// A symbolic link carries a BACKUP_REPARSE_DATA part: a reparse buffer (u32
// tag, u16 data length, u16 reserved, data) with WSL's tag
// IO_REPARSE_TAG_LX_SYMLINK, whose data is a u32 version (2) and then the
// link's target as its bytes (UTF-8 on Linux), without terminator. A second
// name of a file already stored in the same set carries a reparse buffer
// with the tag IO_REPARSE_TAG_KESTRUN_HARDLINK, whose data is the engine
// path of the item stored first, in UTF-16LE without terminator.
//
// A file with holes carries, instead of one BACKUP_DATA part with all its
// bytes, an empty BACKUP_DATA part with STREAM_SPARSE_ATTRIBUTE, then one
// BACKUP_SPARSE_BLOCK part per stretch of data (u64 offset, then the bytes)
// and last one BACKUP_SPARSE_BLOCK of no bytes at the file's size, which
// gives the file its length when it ends in a hole.
#ifndef KESTRUN_PLATFORM_BACKUP_FORMAT_H_
#define KESTRUN_PLATFORM_BACKUP_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_types.h"

constexpr DWORD BACKUP_INVALID = 0;
constexpr DWORD BACKUP_DATA = 1;
constexpr DWORD BACKUP_EA_DATA = 2;
constexpr DWORD BACKUP_SECURITY_DATA = 3;
constexpr DWORD BACKUP_ALTERNATE_DATA = 4;
constexpr DWORD BACKUP_LINK = 5;
constexpr DWORD BACKUP_PROPERTY_DATA = 6;
constexpr DWORD BACKUP_OBJECT_ID = 7;
constexpr DWORD BACKUP_REPARSE_DATA = 8;
constexpr DWORD BACKUP_SPARSE_BLOCK = 9;
constexpr DWORD BACKUP_TXFS_DATA = 10;

constexpr DWORD STREAM_NORMAL_ATTRIBUTE = 0;
constexpr DWORD STREAM_MODIFIED_WHEN_READ = 1;
constexpr DWORD STREAM_CONTAINS_SECURITY = 2;
constexpr DWORD STREAM_CONTAINS_PROPERTIES = 4;
constexpr DWORD STREAM_SPARSE_ATTRIBUTE = 8;

// The fixed part of WIN32_STREAM_ID, without the name.
constexpr size_t kStreamHeaderSize = 20;

// EA names of the Linux facts.
inline constexpr std::string_view kEaUid = "$LXUID";
inline constexpr std::string_view kEaGid = "$LXGID";
inline constexpr std::string_view kEaMode = "$LXMOD";
inline constexpr std::string_view kEaDevice = "$LXDEV";

// Reparse tags of the reparse part.
constexpr DWORD IO_REPARSE_TAG_LX_SYMLINK = 0xA000001Du;
// Our own tag for a second name of a file (not a Microsoft tag: bit 31
// clear; bit 29 set, as a name surrogate, since it names another item).
constexpr DWORD IO_REPARSE_TAG_KESTRUN_HARDLINK = 0x20004B48u;
constexpr uint32_t kLxSymlinkVersion = 2;
// The fixed part of a reparse buffer: tag, data length, reserved.
constexpr size_t kReparseHeaderSize = 8;
// Reparse data is at most 16 KiB, as on NTFS.
constexpr size_t kMaxReparseData = 16384;
// The offset that begins a BACKUP_SPARSE_BLOCK part.
constexpr size_t kSparseOffsetSize = 8;

struct StreamHeader {
  DWORD id = 0;
  DWORD attributes = 0;
  uint64_t size = 0;
  DWORD name_size = 0;  // bytes of the name that follows the fixed part
};

struct EaEntry {
  uint8_t flags = 0;
  std::string name;
  std::string value;
};

// The header bytes (fixed part and name).
std::string EncodeStreamHeader(DWORD id, DWORD attributes, uint64_t size, std::u16string_view name = {});

// Reads the fixed part from kStreamHeaderSize bytes.
StreamHeader DecodeStreamHeader(const unsigned char* bytes);

// FILE_FULL_EA_INFORMATION entries, each starting at a 4-byte boundary.
// Names must be 1 to 255 bytes and values at most 65,535 bytes.
std::string EncodeEaList(const std::vector<EaEntry>& entries);
// False for a list whose offsets or lengths run outside the bytes.
bool DecodeEaList(std::string_view bytes, std::vector<EaEntry>* entries);

// A u32 / two u32 as EA values.
std::string EncodeU32(uint32_t value);
bool DecodeU32(std::string_view value, uint32_t* out);

// A reparse buffer of `tag` and `data` (at most kMaxReparseData bytes), and
// its reading: false when the length field disagrees with the bytes.
std::string EncodeReparseBuffer(DWORD tag, std::string_view data);
bool DecodeReparseBuffer(std::string_view bytes, DWORD* tag, std::string* data);

// The data of an IO_REPARSE_TAG_LX_SYMLINK buffer for `target`, and its
// reading: false for another version or an empty target.
std::string EncodeLxSymlinkData(std::string_view target);
bool DecodeLxSymlinkData(std::string_view data, std::string* target);

// The whole backup stream of a second name of a file stored earlier in the
// set: one BACKUP_REPARSE_DATA part with IO_REPARSE_TAG_KESTRUN_HARDLINK
// naming `first_path`.
std::string EncodeHardLinkStream(std::u16string_view first_path);

// The header and offset of a BACKUP_SPARSE_BLOCK part of `length` bytes.
std::string EncodeSparseBlockStart(uint64_t offset, uint64_t length);

// The self-relative security descriptor with Unix owner and group SIDs.
std::string EncodeUnixSecurityDescriptor(uint32_t uid, uint32_t gid);

#endif  // KESTRUN_PLATFORM_BACKUP_FORMAT_H_
