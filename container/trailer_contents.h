// The whole trailer of a piece, read back: the "SSET" and "ESET" blocks, the
// strings behind "SSET" (piece name, set description, password text, piece
// list) and every "FILE" entry with its name, in trailer order
// (doc/container-format.md). The trailer check (piece_trailer.h) reads only
// what decoding needs; this reader serves whoever must see what a trailer
// says: checking a backup, rebuilding a catalog from its pieces.
//
// Every length and position read from the piece is checked against the
// trailer's bounds (from T to the "ESET" block) before it is used, so a
// damaged or forged trailer gives 8106 and never a read outside it.
#ifndef KESTRUN_CONTAINER_TRAILER_CONTENTS_H_
#define KESTRUN_CONTAINER_TRAILER_CONTENTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "container/container_blocks.h"
#include "container/piece_io.h"
#include "container/piece_trailer.h"

// One "FILE" entry and the absolute offset of its block in the piece.
struct TrailerEntryContents {
  FileBlockFields fields;
  std::u16string name;
  uint64_t block_offset = 0;
};

struct TrailerContents {
  PieceTrailer check;  // the images and password, as the trailer check left them
  SetBlockFields set;
  EndBlockFields end;
  std::u16string piece_name;
  std::u16string description;
  std::vector<std::u16string> piece_list;  // empty when the trailer has none
  std::vector<TrailerEntryContents> entries;
};

// Reads the trailer of the piece of `piece_size` bytes behind `in`. 0; the
// seek or read error; or 8106 when the trailer check fails, a string or an
// entry lies outside the trailer, an entry is not tagged "FILE", or the
// entries do not end exactly at the "ESET" block.
int32_t ReadTrailerContents(PieceInput& in, uint64_t piece_size, TrailerContents* contents);

#endif  // KESTRUN_CONTAINER_TRAILER_CONTENTS_H_
