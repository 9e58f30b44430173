// The byte layout of the blocks of a container piece, shared by the block
// builders and parsers (container_blocks.cc) so that both use one set of
// names. doc/container-format.md describes the format; the names below
// follow its field names.
//
// Every offset is from the start of its block. Integers are little-endian
// and as wide as the comment says; times are 6-byte PackedTime values.
// Offsets 4-7, 16-17 and 52-65 of the common header and every byte not
// named here are reserved: written as zero, ignored when read.
#ifndef KESTRUN_CONTAINER_CONTAINER_FORMAT_H_
#define KESTRUN_CONTAINER_CONTAINER_FORMAT_H_

#include <cstddef>
#include <cstdint>

// Block sizes.
constexpr size_t kBlockHeaderSize = 74;  // the common header opening every block
constexpr size_t kSetBlockSize = 158;    // "SSET"
constexpr size_t kFileBlockSize = 130;   // "FILE", followed by the entry's name
constexpr size_t kEndBlockSize = 142;    // "ESET", the last bytes of every piece

// Tags: 4 ASCII bytes at offset 0, without terminator.
constexpr size_t kTagSize = 4;
inline constexpr char kSetTag[] = "SSET";
inline constexpr char kFileTag[] = "FILE";
inline constexpr char kEndTag[] = "ESET";

// The compression marker of "SSET" and "ESET" when the set is compressed.
constexpr uint16_t kCompressedSetMarker = 0xC106;

// Entry flags of "FILE" blocks, the same bits as the pump's fragment flags.
constexpr uint32_t kEntryWritten = 0x01;
constexpr uint32_t kEntryComplete = 0x02;
constexpr uint32_t kEntryReadFailed = 0x10;
constexpr uint32_t kEntryCrcKept = 0x20;
constexpr uint32_t kEntryRawEncrypted = 0x100;

// The common header. "FILE" uses every field; "SSET" and "ESET" leave all
// of it zero after the tag.
namespace block_header {
constexpr size_t kTag = 0;
constexpr size_t kNextEntry = 8;      // 8: absolute offset of the byte after the entry's name
constexpr size_t kSourceSize = 18;    // 8
constexpr size_t kPortionOffset = 26; // 8: portion start in the data area
constexpr size_t kStoredLength = 34;  // 8: portion stored length
constexpr size_t kLastPortion = 42;   // 8: 1 when the item's data ends in this portion
constexpr size_t kPieceNumber = 50;   // 1: piece holding the portion
constexpr size_t kCutMarker = 51;     // 1: piece number in a portion cut at a piece change
constexpr size_t kCutSize = 66;       // 8: stored length at the most recent cut
static_assert(kCutSize + 8 == kBlockHeaderSize);
}  // namespace block_header

namespace set_block {
constexpr size_t kCompressionMarker = 78;  // 2: kCompressedSetMarker or 0
constexpr size_t kKeyBits = 80;            // 2: 128, 192, 256, or 0 when not encrypted
constexpr size_t kEncrypted = 82;          // 2
constexpr size_t kFixedWord = 84;          // 2: always kFixedWordValue
constexpr size_t kPieceNumber = 86;        // 2
constexpr size_t kNameLength = 88;         // 2: piece-name bytes, NUL included
constexpr size_t kDescriptionLength = 92;  // 2
constexpr size_t kNameLengthAgain = 94;    // 2: the piece-name length once more
constexpr size_t kPasswordLength = 96;     // 2: 0 when not encrypted
constexpr size_t kPasswordPosition = 98;   // 2: from the end of the block, 0 when not encrypted
constexpr size_t kTrailerOffset = 104;     // 8: T, this block's own offset
constexpr size_t kBackupTime = 112;        // 6: packed backup start time
constexpr size_t kFixedByte = 118;         // 1: 7 (edition 2: 8); not checked on reading
constexpr size_t kFixedByteAgain = 119;    // 1: 7 (edition 2: 9); not checked on reading
constexpr size_t kTimeZoneBias = 120;      // 4: minutes, UTC = local + bias
constexpr size_t kFinalPiece = 126;        // 1
constexpr size_t kPieceListLength = 127;   // 2: 0 when the piece list is absent
constexpr size_t kPieceListPosition = 129; // 2: from the end of the block, 0 when absent

constexpr uint16_t kFixedWordValue = 0x8888;
static_assert(kPieceListPosition + 2 <= kSetBlockSize);
}  // namespace set_block

// A "FILE" block opens with the common header.
namespace file_block {
constexpr size_t kAttributes = 74;      // 4: Windows file attributes
constexpr size_t kLastWriteTime = 78;   // 6
constexpr size_t kCreationTime = 84;    // 6
constexpr size_t kBackupTime = 90;      // 6: the backup time of the set
constexpr size_t kLastAccessTime = 96;  // 6
constexpr size_t kType = 110;           // 4: an EntryType
constexpr size_t kNameLength = 114;     // 2: name bytes, NUL included
constexpr size_t kCrc = 118;            // 4: CRC-32 of the item's stored stream
constexpr size_t kFlags = 122;          // 4: kEntry* flags
constexpr size_t kCrcPresent = 126;     // 4: 1 when kCrc holds a CRC
static_assert(kCrcPresent + 4 == kFileBlockSize);
}  // namespace file_block

namespace end_block {
constexpr size_t kCompressionMarker = 78;  // 2
constexpr size_t kFileCount = 80;          // 4: final piece: files with a nonzero size, else 0
constexpr size_t kTotalStored = 84;        // 8: final piece: stored bytes of the set, else 0
constexpr size_t kTrailerOffset = 92;      // 8: T, the offset of the "SSET" block
constexpr size_t kPieceNumber = 100;       // 2
constexpr size_t kFinalPiece = 102;        // 2
constexpr size_t kBackupTime = 104;        // 6: packed backup start time
constexpr size_t kEncrypted = 117;         // 1
constexpr size_t kFinalPieceAgain = 118;   // 1
constexpr size_t kSplit = 119;             // 1: 1 when the set was split
constexpr size_t kFixedByte = 120;         // 1: always kFixedByteValue

constexpr uint8_t kFixedByteValue = 1;
static_assert(kFixedByte + 1 <= kEndBlockSize);
}  // namespace end_block

#endif  // KESTRUN_CONTAINER_CONTAINER_FORMAT_H_
