// Whether an opened piece is the piece a row lives in. A piece is found by
// name (at its recorded path, in a remembered folder, or where the host
// says), and a file of that name may be another piece altogether: a piece
// of another set, or another piece of the same set renamed. Before anything
// is read from it, its trailer must name itself as the row's piece: its own
// name (the part after the last separator, ignoring case) is the row's
// container's, its "SSET" piece number is the row's piece number (seq), and
// its set's backup time is the row's.
#ifndef KESTRUN_RESTORE_PIECE_IDENTITY_H_
#define KESTRUN_RESTORE_PIECE_IDENTITY_H_

#include <string_view>

#include "container/piece_trailer.h"
#include "include/kestrun.h"

// The part of `path` after its last '\' or '/'.
std::u16string_view NameOfPath(std::u16string_view path);

// True when the checked `trailer` names itself as the piece of `row`.
bool IsPieceOfRow(const PieceTrailer& trailer, const BKCatalogEntry& row);

#endif  // KESTRUN_RESTORE_PIECE_IDENTITY_H_
