// The views of an engine object that the layers below the engine work on:
// each refers to the engine's state records and to the engine as the job's
// channel, and owns nothing. The drivers make them where they hand work to
// a subsystem; tests that run a subsystem on a whole engine use them too.
#ifndef KESTRUN_ENGINE_JOB_VIEWS_H_
#define KESTRUN_ENGINE_JOB_VIEWS_H_

#include "engine/job_engine.h"
#include "restore/restore_job.h"
#include "sources/backup_job.h"
#include "targets/catalog_lifecycle.h"
#include "targets/target_job.h"

inline TargetJob TargetJobOf(CJobEngine& engine) {
  return TargetJob{engine.m_Target, engine.m_Job, engine.m_Identity, engine};
}

inline CatalogJob CatalogJobOf(CJobEngine& engine) {
  return CatalogJob{TargetJobOf(engine), engine.m_Catalog, engine.m_Container.set};
}

inline BackupJob BackupJobOf(CJobEngine& engine) {
  return BackupJob{CatalogJobOf(engine), engine.m_Container, engine.m_FileNodeList};
}

inline RestoreJob RestoreJobOf(CJobEngine& engine) {
  return RestoreJob{TargetJobOf(engine), engine.m_Container};
}

#endif  // KESTRUN_ENGINE_JOB_VIEWS_H_
