// Opening the piece a selected row lives in, wherever it is now.
//
// The piece is looked for at its recorded path, then under its own name in
// each remembered folder (most recent first). When it is nowhere, the host
// is asked where it is (a question of kind 2, code 5, naming the path tried
// last); its answer is tried next and the answer's folder is remembered, so
// the following pieces of a moved set are found without asking again.
// Paths are taken in either form: '\' and '/' both separate components.
//
// A file found under the piece's name is read only once its trailer has been
// checked and names itself as the row's piece (piece_identity.h); one that
// does not counts as not found, so the search goes on and the host is asked
// again, never read from.
#ifndef KESTRUN_RESTORE_OPEN_PIECE_H_
#define KESTRUN_RESTORE_OPEN_PIECE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "include/kestrun.h"

struct RestoreJob;
struct RestoreState;

// The folder part of `path`, up to and including its last '\' or '/'; empty
// when it has none.
std::u16string FolderOf(std::u16string_view path);

// Adds `folder` at the head of the remembered folders unless it is there
// already (compared ignoring case). An empty folder is not remembered.
void RememberFolder(RestoreState& state, std::u16string_view folder);

// Releases the piece open now, then opens the piece of `row` and checks its
// trailer (the job's container path becomes the path that opened, and the
// container state holds the trailer). 0; the trailer check's read error or
// 8106 (logged); 97 when the host declines the question or answers with an
// empty text ("User Canceled." logged with its answer, or with 97 for an
// empty one). Edition 2 tries the row's recorded path alone, through the
// target's open (which asks for the piece itself, target_file.h), and
// returns its result.
int32_t OpenPiece(const RestoreJob& job, RestoreState& state, const BKCatalogEntry& row);

#endif  // KESTRUN_RESTORE_OPEN_PIECE_H_
