// TargetJob: what the target operations of one job work on. The targets'
// own state, the job's definition (its destination, disc label and
// free-space alert), the identity the job may switch to for a retry, and the
// channel to the job. The drivers make one from their job's state records;
// it refers to them and owns nothing.
#ifndef KESTRUN_TARGETS_TARGET_JOB_H_
#define KESTRUN_TARGETS_TARGET_JOB_H_

#include "engine/job_channel.h"
#include "job/job_definition.h"
#include "system/desktop_identity.h"
#include "targets/target_state.h"

struct TargetJob {
  TargetState& m_Target;
  JobDefinition& m_Definition;
  IdentitySwitch& m_Identity;
  JobChannel& channel;
};

#endif  // KESTRUN_TARGETS_TARGET_JOB_H_
