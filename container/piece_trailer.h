// Reading side of a piece's trailer: before any data is read from a piece,
// its "ESET" block (the last 142 bytes) and the "SSET" block it points at
// are loaded and their tags checked, and the piece name and password text
// are taken from behind the "SSET" block. Every length taken from the
// trailer is bounded by the buffer it is read into; the data area is never
// scanned. The "FILE" entries are read only when asked (piece_entries.h).
#ifndef KESTRUN_CONTAINER_PIECE_TRAILER_H_
#define KESTRUN_CONTAINER_PIECE_TRAILER_H_

#include <cstdint>
#include <string>

#include "container/container_blocks.h"
#include "container/piece_io.h"

// Largest password field a reader takes, in bytes.
constexpr size_t kPasswordFieldBytes = 1024;
// Largest piece-name field a reader takes, in bytes (32,767 UTF-16 units
// and the NUL, the longest path the system forms).
constexpr size_t kPieceNameFieldBytes = 65536;

// The images and decoding parameters of the piece that was opened last.
struct PieceTrailer {
  EndBlockImage end_image{};
  SetBlockImage set_image{};
  std::u16string password;  // empty when the set is not encrypted
  std::u16string piece_name;  // the name the piece gives itself

  uint64_t DataEnd() const;        // T: the data area is [0, T)
  uint16_t PieceNumber() const;    // "SSET" piece number

  bool Encrypted() const;          // "SSET" encrypted flag
  uint16_t KeyBits() const;        // "SSET" key size
  bool Compressed() const;         // "ESET" compression marker nonzero
};

// The message logged with 8106.
inline constexpr char16_t kDamagedPieceMessage[] = u"The format of the file is damaged.";

// Checks the trailer of the piece behind `in` and loads it into `trailer`.
// 0; the seek or read error; or 8106 when either block is missing, cut
// short or carries the wrong tag, or the piece name or password field lies
// outside the piece or is longer than its bound.
int32_t CheckPieceTrailer(PieceInput& in, PieceTrailer* trailer);

// True when the portion [offset, offset + length) lies inside the data area
// of the piece; negative values never do.
bool PortionInsideDataArea(const PieceTrailer& trailer, int64_t offset, int64_t length);

#endif  // KESTRUN_CONTAINER_PIECE_TRAILER_H_
