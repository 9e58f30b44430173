// Reading side of a piece's trailer: before any data is read from a piece,
// its "ESET" block (the last 142 bytes) and the "SSET" block it points at
// are loaded and their tags checked, and the password text is taken from
// behind the "SSET" block. Nothing else is verified; the data area is never
// scanned.
#ifndef KESTRUN_CONTAINER_PIECE_TRAILER_H_
#define KESTRUN_CONTAINER_PIECE_TRAILER_H_

#include <cstdint>
#include <string>

#include "container/container_blocks.h"
#include "container/piece_io.h"

// Largest password field a reader takes, in bytes.
constexpr size_t kPasswordFieldBytes = 1024;

// The images and decoding parameters of the piece that was opened last.
struct PieceTrailer {
  EndBlockImage end_image{};
  SetBlockImage set_image{};
  std::u16string password;  // empty when the set is not encrypted

  bool Encrypted() const;          // "SSET" encrypted flag
  uint16_t KeyBits() const;        // "SSET" key size
  bool Compressed() const;         // "ESET" compression marker nonzero
};

// The message logged with 8106.
inline constexpr char16_t kDamagedPieceMessage[] = u"The format of the file is damaged.";

// Checks the trailer of the piece behind `in` and loads it into `trailer`.
// 0; the seek or read error; or 8106 when either block is missing, cut
// short or carries the wrong tag, or the password field lies outside the
// trailer or is longer than kPasswordFieldBytes.
int32_t CheckPieceTrailer(PieceInput& in, PieceTrailer* trailer);

#endif  // KESTRUN_CONTAINER_PIECE_TRAILER_H_
