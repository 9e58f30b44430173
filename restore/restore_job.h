// RestoreJob: what the restore steps of one job work on besides their own
// RestoreState: the targets (the piece file being read), the container state
// (the trailer of the piece opened last, the inflater and the cipher), the
// identity and the channel. The restore driver makes one from its job's
// state records; it refers to them and owns nothing.
#ifndef KESTRUN_RESTORE_RESTORE_JOB_H_
#define KESTRUN_RESTORE_RESTORE_JOB_H_

#include "container/container_state.h"
#include "targets/target_job.h"

struct RestoreJob : TargetJob {
  ContainerState& m_Container;
};

#endif  // KESTRUN_RESTORE_RESTORE_JOB_H_
