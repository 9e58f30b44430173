// Rebuilding a catalog from the pieces in a folder, for a backup whose
// catalog was lost.
//
// Every file named "*.KBF" (in any case) whose trailer reads whole is a
// piece. Pieces belong to one set when their trailers carry the same backup
// time and their names the same container name (the final piece is named
// by the container path, an intermediate one by it with "_%03d" of its
// number before the extension). Sets are recorded oldest first; the first
// is taken as the full backup of the chain (state 0), the later ones as its
// incremental backups (state 1).
//
// A set's entries come from the trailer that describes the most of it: the
// final trailer, or, for a set whose backup never finished (no final
// trailer), its last intermediate trailer. The rows are made from those
// entries in trailer order, through the same catalog operations and rules a
// backup uses (a file's folder, the folder rows, the host row; a drive root
// without data gets only its folder row), and the password digest of an
// encrypted set is recorded on its last piece. An item whose last portion is
// not described, or whose portions lie in a missing piece, is left out: it
// could not be restored.
//
// The trailers keep what a backup knows but not everything the catalog had:
// item times to the second (converted from local time), the destination
// kind as a local folder, no password hint and no mail store marking.
#ifndef KESTRUN_RECOVERY_CATALOG_REBUILD_H_
#define KESTRUN_RECOVERY_CATALOG_REBUILD_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct RebuiltSet {
  int64_t backup_time = 0;   // as the catalog keeps it
  std::u16string host;
  std::u16string container;  // the path of the set's last piece
  int pieces = 0;            // pieces found
  bool complete = false;     // the final trailer was found
  bool encrypted = false;
  uint64_t rows = 0;         // node rows recorded
  uint64_t items_left_out = 0;
};

struct RebuildNote {
  std::string piece;  // the Linux path of the piece it is about; may be empty
  std::string what;
};

struct RebuildReport {
  std::vector<RebuiltSet> sets;
  std::vector<RebuildNote> notes;  // pieces passed over, missing or incomplete
};

// Makes the catalog at `catalog_path` (an engine path; the file must not
// exist) from the pieces in `folder` (a Linux path). 0; -1 with `*error`
// when the folder cannot be read, holds no piece, the catalog file exists or
// a row cannot be written.
int32_t RebuildCatalog(const std::string& folder, std::u16string_view catalog_path,
                       RebuildReport* report, std::string* error);

#endif  // KESTRUN_RECOVERY_CATALOG_REBUILD_H_
