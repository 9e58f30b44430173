// StartNextPiece: finishes the full piece and opens the next one.
//
// The item being stored is cut: its record is completed as a cut portion
// and added to the catalog, the piece gets its intermediate trailer, is
// closed and renamed to its numbered name ("<path before the last '.'>_%03d
// .KBF"), and the catalog's piece row follows the rename. A continuation
// record (offset 0 in the next piece) becomes the current record. The next
// piece must have more than its need plus 3 MiB of room, the need being the
// margin, the trailer, the file index and the catalog; on a disc every new
// piece goes on a new disc, which the host is asked for. The next piece is
// created under the working name and has no set header: the item's data
// continues at its offset 0.
#ifndef KESTRUN_TARGETS_NEXT_PIECE_H_
#define KESTRUN_TARGETS_NEXT_PIECE_H_

#include <cstdint>

struct TargetJob;

// Extra room a new piece needs beyond its need.
constexpr uint64_t kNewPieceSlack = 3145728;  // 3 MiB
// Piece numbers are 8-bit (doc/container-format.md).
constexpr uint32_t kMaxPiecesPerSet = 255;

// `fragment_bytes`: the item's stored bytes that went into the closing piece;
// set to 0 on success. 0; 4106 when no room can be had for the next piece
// (or the host gives up on the next disc); 8201 for a container path without
// '.', for a set that already has 255 pieces ("A backup set holds at most 255
// pieces.", nothing changed) and for a numbered name a catalog lists; "Add
// catalog error." and the catalog's code when its piece row cannot
// be renamed; else the code of the failed step.
int32_t StartNextPiece(const TargetJob& job, uint64_t* fragment_bytes);

#endif  // KESTRUN_TARGETS_NEXT_PIECE_H_
