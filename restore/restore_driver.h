// The restore job driver: one restore of the catalog rows the host chose.
//
// The rows are taken in catalog row order (the order the backup recorded
// them, so the portions of a file are adjacent and in piece order). Each
// row's piece is opened when it differs from the piece open now, wherever the
// piece has moved to (open_piece.h), and its trailer is checked; the row's
// item is recreated at its own place or below the destination root
// (target_path.h), subject to the conflict mode (conflicts.h), and its stored
// portion is decoded into it (portion_copy.h) or, for an encrypted-file item,
// fed to its raw import (raw_import_feed.h). A file stays open from its first
// portion to its last, which sets its times and attributes. Links, FIFOs and
// device nodes are made by their backup streams in place of the empty file
// created for them; one that cannot be made (a device node without root) is
// reported skipped. A second name of a file becomes a link to the first name
// restored in the same run, or, restored without it, a copy of the first
// name's content, whose portions are looked up in the catalog.
//
// A plain file whose stored stream lies wholly in its one row (at most 16
// MiB of it) is finished on a worker thread (parallel_files.h) once the job
// thread has done everything up to opening its temporary copy and reading
// its stored bytes; the job thread reports the workers' files in row order
// and waits for all of them before any row that could depend on them (a
// piece change, a row of any other kind than a plain file, an empty file or
// a folder, one whose target a worker holds) and before the job ends. A
// failure of such a file is reported after the progress of later files; a
// second name restored without its first name gets the first name's rows
// before the next row not yet restored.
//
// Nothing outside the target's place changes: every target is reached
// through the confined resolver (platform/confined_path.h) without following
// links, a file is written under a temporary name beside its target and
// moved onto it only when complete and intact, and an item that does not
// complete leaves nothing behind and an existing item as it was. Catalog
// offsets and lengths must lie inside their piece, every piece must name
// itself as the row's piece (piece_identity.h), and an item whose stored
// bytes disagree with its trailer entry's CRC is reported as damaged.
//
// Every restore runs as job 40000 with log type 1; the log gets "Job (id = 0)
// started." first and "Job (id = 0) end." last, and the job end (final
// report, end row, release of pieces, agent session, buffers) always runs.
// An item that cannot be restored is logged and reported skipped and the
// other rows go on; a damaged or missing piece, a failed piece read or seek,
// a failed target write, a damaged stored stream or the host's cancel end the
// job with their code.
#ifndef KESTRUN_RESTORE_RESTORE_DRIVER_H_
#define KESTRUN_RESTORE_RESTORE_DRIVER_H_

#include <cstdint>
#include <list>

#include "include/kestrun.h"
#include "restore/restore_job.h"
#include "restore/restore_state.h"

// The steps of a restore job, in the order the engine's restore job runs
// them around its start and end reports: StartRestoreSession,
// PrepareRestore, RestoreRows, FinishOpenItems (before the end report) and
// ReleaseRestore (after the end row).

// Starts the agent client; its result only matters once a row needs it.
void StartRestoreSession();

// Sorts the host's rows, allocates the read buffer and notes the folders.
// 0, or 1 when memory runs out.
int32_t PrepareRestore(const RestoreJob& job, RestoreState& state,
                       const char16_t* destination_root, uint32_t conflict_mode,
                       std::list<BKCatalogEntry>* selection, const char16_t* locator_path);

// Restores every row in turn. 0, or the first job-ending code.
int32_t RestoreRows(const RestoreJob& job, RestoreState& state);

// A target still open at the end was not restored completely: it is
// reported and closed. The folders then get their times again.
void FinishOpenItems(const RestoreJob& job, RestoreState& state);

// Releases the piece file, the agent session and the buffers.
void ReleaseRestore(const RestoreJob& job, RestoreState& state);

#endif  // KESTRUN_RESTORE_RESTORE_DRIVER_H_
