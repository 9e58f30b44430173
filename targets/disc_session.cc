#include "targets/disc_session.h"

#include <cstdlib>
#include <string>

#include "base/edition.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "targets/component_calls.h"
#include "targets/target_job.h"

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

int32_t InitDiscTarget(const TargetJob& job, int32_t job_id) {
  job.channel.WriteLog(0, 0, kJobKindBackup, kLogLevelInfo,
                       FormatText(u"Job (id = %d) Init.", job_id));
  if (DiscEngineInit() != 0) {
    job.channel.WriteLog(0, kResultDiscEngineInit, kJobKindBackup, kLogLevelError,
                         u"Initialize burning error.");
    return kResultDiscEngineInit;
  }
  job.m_Target.m_byDiscCloseFlag = 1;
  const std::u16string& folder = job.m_Definition.m_strDestinationFolder;
  const char16_t letter = folder.empty() ? 0 : folder[0];
  if (letter != 0) {
    for (const kilnor::KN_DEVICE_TYPE& recorder : DiscRecorders()) {
      // The letter is compared exactly: "e:" is not the recorder "E".
      if (kilnor::IsWritableDevice(&recorder) && kilnor::GetDriveLetter(&recorder) == letter) {
        job.m_Target.m_Recorder = recorder;
        return 0;
      }
    }
  }
  job.channel.WriteLog(0, kResultNoRecorder, kJobKindBackup, kLogLevelError,
                       u"Create cd/dvd error.");
  return kResultNoRecorder;
}

namespace {

int32_t CreateSession(const TargetJob& job, const std::u16string& staging) {
  const kilnor::KN_DEVICE_TYPE& recorder = job.m_Target.m_Recorder;
  uint32_t speed = 0;
  int32_t result = DiscWriteSpeed(recorder, &speed);
  if (result == 0) {
    result = DiscCreateBurning(recorder, job.m_Definition.m_strDiscLabel.c_str(), speed,
                               staging.c_str());
  }
  return result;
}

// Edition 2, after a session could not be opened: a rewritable disc may be
// erased, with the host's consent, and the session tried once more. The
// result of that try, or the first failure's code for a disc that is not
// rewritable, or the host's non-zero answer.
int32_t EraseAndRetry(const TargetJob& job, const std::u16string& staging, int32_t failure) {
  const kilnor::KN_DEVICE_TYPE& recorder = job.m_Target.m_Recorder;
  DiscCloseBurning(0);
  if (!DiscIsRewritable(recorder)) return failure;
  const int32_t answer = job.channel.Report(kReportKindEraseDisc, kReportCodeQuestion, 0, 0, 0, nullptr);
  if (answer != 0) return answer;
  job.channel.Report(kReportKindBackup, kReportCodeErasing, 0, 0, 0, nullptr);
  DiscRefresh(recorder);
  DiscEraseAndWait(recorder);
  DiscRefresh(recorder);
  return CreateSession(job, staging);
}

}  // namespace

int32_t OpenBurningSession(const TargetJob& job) {
  const std::u16string staging = StagingFolder();
  DiscRefresh(job.m_Target.m_Recorder);
  int32_t result = CreateSession(job, staging);
  if (result != 0 && edition::IsEdition2()) result = EraseAndRetry(job, staging, result);
  if (result != 0)
    job.channel.WriteLog(0, result, kJobKindBackup, kLogLevelError, u"Create cd/dvd error.");
  return result;
}

int32_t FinishDisc(const TargetJob& job) {
  const int32_t result = DiscCloseBurning(job.m_Target.m_byDiscCloseFlag);
  if (result != 0)
    job.channel.WriteLog(0, result, kJobKindBackup, kLogLevelError, u"Burn cd/dvd error.");
  return result;
}

int32_t EndDiscTarget(const TargetJob& job) {
  const int32_t result = FinishDisc(job);
  DiscEngineDeinit();
  return result;
}
