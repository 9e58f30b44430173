// CatalogJobState: the catalog fields of one backup job, held by the engine
// as one member. The job works on a working copy of its catalog in the temp
// folder beside the host program; the kept copy in the catalog folder
// carries the history from one job to the next (catalog_lifecycle.h).
//
// A fresh record is closed and full: no folders known yet, backup mode 0,
// set state 0, nothing recorded.
#ifndef KESTRUN_CATALOG_CATALOG_JOB_STATE_H_
#define KESTRUN_CATALOG_CATALOG_JOB_STATE_H_

#include <cstdint>
#include <string>

#include "catalog/catalog_store.h"

struct CatalogJobState {
  // The job's catalog, open on the working catalog while the job runs.
  CatalogStore m_Store;

  // 0 full: every selected item is stored; 1 incremental: items the catalog
  // holds with the same folder, name and last-write time are skipped; 2
  // incremental against the pieces of state 0 and 2 only.
  int32_t m_nBackupMode = 0;
  // backup_file.state given to every piece row of this job.
  int32_t m_nSetState = kSetStateFull;
  // 1 once an item is about to be recorded; a container that recorded
  // nothing is deleted at the job's end.
  int32_t m_bCatalogTouched = 0;
  // node.source_type of the rows being added: 0 file and folder items, 1
  // mail store items.
  int32_t m_nSourceType = 0;
  // host.name of the rows of this job: the computer that runs the backup.
  std::u16string m_strComputerName;

  // "<host folder>\temp\" and "<host folder>\catalog\", set by
  // MakeWorkingFolders.
  std::u16string m_strTempFolder;
  std::u16string m_strCatalogFolder;
};

#endif  // KESTRUN_CATALOG_CATALOG_JOB_STATE_H_
