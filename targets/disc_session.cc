#include "targets/disc_session.h"

#include <cstdlib>
#include <string>

#include "targets/target_job.h"
#include "platform/paths.h"
#include "targets/component_calls.h"

namespace {

// The temporary folder in drive-letter form, ending in a backslash: TMPDIR
// when set, else /tmp.
std::u16string StagingFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::u16string folder = LinuxPathToWindows(tmpdir != nullptr && *tmpdir != 0 ? tmpdir : "/tmp");
  if (folder.empty() || folder.back() != u'\\') folder += u'\\';
  return folder;
}

}  // namespace

int32_t OpenBurningSession(const TargetJob& job) {
  const kilnor::KN_DEVICE_TYPE& recorder = job.m_Target.m_Recorder;
  const std::u16string staging = StagingFolder();
  DiscRefresh(recorder);
  uint32_t speed = 0;
  int32_t result = DiscWriteSpeed(recorder, &speed);
  if (result == 0) {
    result = DiscCreateBurning(recorder, job.m_Definition.m_strDiscLabel.c_str(), speed,
                               staging.c_str());
  }
  if (result != 0)
    job.channel.WriteLog(0, result, kJobKindBackup, kLogLevelError, u"Create cd/dvd error.");
  return result;
}

void FinishDisc(const TargetJob& job) { DiscCloseBurning(job.m_Target.m_byDiscCloseFlag); }
