// The earlier chain while a run starts a new one, and the pieces no run may
// overwrite.
//
// A run that starts a new chain (run number 1) in a destination whose
// catalogs list pieces does not delete or overwrite them at its start: the
// listed pieces and the destination catalog are renamed within the
// destination ("<name>.previous"). They are deleted when the run has stored
// its set, and put back when it fails or is cancelled, so an earlier set
// stays restorable until a newer one is on the destination. A run that was
// interrupted with its earlier chain set aside (no destination catalog, the
// set-aside one present) gets it back at the next start.
//
// Independently, every piece name the destination or working catalog lists
// (hidden and retired sets included) is refused as the name of a piece this
// run writes or renames to.
//
// Only local and external-disk destinations hold their pieces on the local
// file system; for the other kinds these steps do nothing. The pieces and
// catalog copy of an earlier chain on a remote agent are set aside the same
// way on the agent once the job has logged on, and settled before it logs
// off (targets/agent_session.h).
#ifndef KESTRUN_TARGETS_CHAIN_SET_ASIDE_H_
#define KESTRUN_TARGETS_CHAIN_SET_ASIDE_H_

#include <cstdint>
#include <list>
#include <string>
#include <string_view>

#include "targets/catalog_lifecycle.h"

// The suffix of a set-aside file's name.
inline constexpr char16_t kSetAsideSuffix[] = u".previous";

// The destination catalog: the destination folder + the catalog name.
std::u16string DestinationCatalogPath(const CatalogJob& job);

// Appends the path of every piece the destination catalog lists, read from a
// copy in the temp folder so the destination's file is not changed. A
// missing or unreadable destination catalog lists nothing.
void ListDestinationPieces(const CatalogJob& job, std::list<std::u16string>* paths);

// Puts back the files of an earlier chain that an interrupted run left set
// aside: only when the destination catalog is missing and its set-aside copy
// is there.
void PutBackInterruptedChain(const CatalogJob& job);

// Sets aside the pieces in `listed`, those the destination catalog lists and
// the destination catalog itself. A piece that is not there is skipped. 0;
// or, when a rename fails, the Win32 code after logging the path with
// "Rename file error." and putting back what was already set aside.
int32_t SetAsideEarlierChain(const CatalogJob& job, const std::list<std::u16string>& listed);

// Remembers the names of the pieces in `listed` and those the destination
// catalog lists, except those set aside, for RefuseListedPiece.
void RememberListedPieces(const CatalogJob& job, const std::list<std::u16string>& listed);

// 0 when `path` names no listed piece; else 8201 after logging
// (0, 8201, 0, 3, "A catalog lists the piece <path>; it is not overwritten.").
int32_t RefuseListedPiece(const TargetJob& job, std::u16string_view path);

// The job end: deletes the set-aside files when the run stored its set,
// otherwise puts them back (a file of the failed run in the way is
// replaced). A file that cannot be put back is logged as a warning with its
// set-aside path.
void SettleSetAside(const TargetJob& job, bool set_stored);

#endif  // KESTRUN_TARGETS_CHAIN_SET_ASIDE_H_
