// The backup walk: stores a selected path and, for a folder, everything below
// it, as file records, stored data and catalog rows, in depth-first order: a
// folder's own entry first, then its files in the search's order, then each
// sub-folder completely, in the order found. One search is open per folder
// level; sub-folders are remembered and walked after the folder's search is
// closed. Symbolic links, whatever they point to, are stored as items of
// their own (type 100) and never entered; FIFOs and device nodes are items
// without data; sockets are reported skipped. Mount points of pseudo file
// systems are neither walked nor reported.
//
// An entry that cannot be read, recorded, stored or catalogued is reported
// skipped (ReportSkipped) and the walk goes on. The walk ends early only when
// the host cancels a progress report or the data pump fails while the
// job's stop flag is set (a target write or piece change failed, or the
// host cancelled inside the pump).
#ifndef KESTRUN_SOURCES_BACKUP_WALK_H_
#define KESTRUN_SOURCES_BACKUP_WALK_H_

#include <cstdint>
#include <string_view>

struct BackupJob;

// Stores `path` (a folder, a drive root or a single file). In an incremental
// backup, files that the catalog already holds with the same folder, name and
// last-write time are passed over without a report. A single file is stored
// after a record of its parent folder. 0 (also after skipped entries), the
// host's non-zero answer to a progress report ("User Canceled." logged with
// it), or the pump's code when the stop flag is set.
int32_t BackupSelection(const BackupJob& job, std::u16string_view path);

// Stores the one file at `source` under the catalog path `catalog_path` (its
// record and row carry that path and its name), after a record of the
// catalog path's parent folder, then deletes `source`. A failure is reported
// skipped and `source` is kept. 0, the host's non-zero answer, or the pump's
// code when the stop flag is set.
int32_t BackupFileAs(const BackupJob& job, std::u16string_view source,
                     std::u16string_view catalog_path);

#endif  // KESTRUN_SOURCES_BACKUP_WALK_H_
