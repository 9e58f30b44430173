// BackupJob: what the walk, the pre-scan and the data pump of one backup
// work on: the target and catalog state of the job (CatalogJob), the
// container state (the set, the pump, its buffers) and the records of the
// set being written. The backup driver makes one from its job's state
// records; it refers to them and owns nothing.
#ifndef KESTRUN_SOURCES_BACKUP_JOB_H_
#define KESTRUN_SOURCES_BACKUP_JOB_H_

#include "catalog/file_node.h"
#include "container/container_state.h"
#include "targets/catalog_lifecycle.h"

struct BackupJob : CatalogJob {
  ContainerState& m_Container;
  BKFileNodeList& m_FileNodeList;
};

#endif  // KESTRUN_SOURCES_BACKUP_JOB_H_
