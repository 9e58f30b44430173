// The life of a backup job's catalog: the working folders, the working copy
// made from the kept catalog at the start (and the decision whether the job
// continues the earlier backups incrementally or starts over), one row per
// stored portion, the password digest of an encrypted set, and the copies
// beside the backup and back to the kept catalog at the end.
//
// File names: catalog name "<base name>.CAL"; working catalog = temp folder
// + catalog name; kept catalog = catalog folder + catalog name; destination
// catalog = destination folder + catalog name.
//
// Every failure is written to the job log where it is detected, as
// (is_sys, code, type, level, message), and returned.
#ifndef KESTRUN_TARGETS_CATALOG_LIFECYCLE_H_
#define KESTRUN_TARGETS_CATALOG_LIFECYCLE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "catalog/catalog_job_state.h"
#include "container/container_set.h"
#include "targets/target_job.h"

class BKFileNode;

// What the catalog steps of a backup work on besides the targets: the job's
// catalog state and the set being written.
struct CatalogJob : TargetJob {
  CatalogJobState& m_Catalog;
  ContainerSet& m_Set;
};

std::u16string CatalogFileName(const CatalogJob& job);
std::u16string WorkingCatalogPath(const CatalogJob& job);
std::u16string KeptCatalogPath(const CatalogJob& job);

// Sets the temp folder "<host folder>\temp\" and the catalog folder
// "<host folder>\catalog\" and creates both with their missing parents
// (failures there are ignored). 0, or the Win32 error when the host folder
// cannot be had; the caller logs "Get temp folder path error.".
int32_t MakeWorkingFolders(const CatalogJob& job);

// Makes the working catalog (a copy of the kept catalog from the second run
// on, else nothing: the first backup of a job starts empty; the kept catalog
// itself is replaced only by a stored set), opens it and decides run number,
// backup mode and set state:
// - the pieces listed in the catalog carry another password's digest: the
//   job starts a new chain (run 1, full) and the catalog is made anew;
// - a listed piece of a local or external-disk destination is missing: the
//   host is asked (report kind 11, code 5); a non-zero answer gives 97 with
//   nothing changed, 0 starts a new chain as above;
// - no piece is listed: run 1, full;
// - otherwise run numbers above 1 are incremental (mode 1, state 1).
// A new chain sets the earlier pieces and the destination catalog aside
// until the run ends (chain_set_aside.h); an earlier chain an interrupted
// run left set aside is put back first. The names of every piece the
// catalogs still list are remembered so that no run overwrites them.
// Pieces of disc, online-storage and agent destinations are not on the local
// file system, so they are neither looked for nor set aside there.
// 0, 97, 8201 (the catalog cannot be opened), 8202 (its pieces cannot be
// listed) or the Win32 code of a failed set-aside rename.
int32_t OpenJobCatalog(const CatalogJob& job);

// Records one portion of an item of the set (host entries are not recorded;
// a folder without stored bytes gets its folder row, and a drive root only
// that), then charges the working catalog's growth to the piece's space.
// 0, or the catalog's SQLite code after logging "Add catalog error.".
int32_t AddToCatalog(const CatalogJob& job, BKFileNode& record);

// After the set trailer of an encrypted job: the password digest and hint go
// onto the rows of the last piece (the container path). 0, or the code after
// logging "Set password error.".
int32_t RecordPassword(const CatalogJob& job);

// Closes the catalog, writes the working catalog beside the backup, copies
// it over the kept catalog and deletes it. Local, network and external-disk
// destinations get a file copy (retried once under the other identity); on a
// disc and online the copy is named "<base name>_<run number>.CAL" and
// written through the disc session or a new online object; an agent gets it
// through the job's agent session. A failure to write the copy's bytes is
// logged and does not fail the step. 0, or the code logged.
int32_t CopyCatalogToDestination(const CatalogJob& job);

// The pruning step at the end of a backup whose set state is 2: for local,
// external-disk and online destinations the retired pieces' files and rows
// are removed, then (every kind) the incremental pieces become retired.
// Always 0.
int32_t PruneRetiredSets(const CatalogJob& job);

// Whether a piece's stored password column belongs to `password`: both
// empty, or the stored text begins with the password's 24-character digest.
bool StoredDigestMatches(std::u16string_view stored, const std::u16string& password);

#endif  // KESTRUN_TARGETS_CATALOG_LIFECYCLE_H_
