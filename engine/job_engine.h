// CJobEngine: the one object a job lives in. One is created per export call,
// runs one backup or restore to its end on the caller's thread, and is
// destroyed before the export returns; nothing of a job survives it.
//
// The engine is the job's channel (engine/job_channel.h): it owns the host
// link, the status record and the job log. Each subsystem keeps its per-job
// state in a state record of its own, declared in its own layer and held
// here as one member; the drivers hand the subsystems their state records
// and this channel, never the engine itself.
#ifndef KESTRUN_ENGINE_JOB_ENGINE_H_
#define KESTRUN_ENGINE_JOB_ENGINE_H_

#include <cstdint>
#include <functional>
#include <string>

#include "catalog/catalog_job_state.h"
#include "catalog/file_node.h"
#include "container/container_state.h"
#include "engine/job_channel.h"
#include "engine/job_log.h"
#include "include/kestrun.h"
#include "job/job_definition.h"
#include "platform/win_types.h"
#include "system/desktop_identity.h"
#include "targets/target_state.h"

class CJobEngine final : public JobChannel {
 public:
  CJobEngine();
  ~CJobEngine() override;
  CJobEngine(const CJobEngine&) = delete;
  CJobEngine& operator=(const CJobEngine&) = delete;

  // Sets the host link and the job's identity at the start of a job, and
  // clears the status record, both flags and the skipped count.
  void StartJob(int32_t job_id, JobKind kind, void* user_data, StatusCallback callback);

  // Opens the job log "%s\logs\I_ORVANE_LOG.XL" under the host folder,
  // creating the folder when needed. 0, or 8201 when it cannot be opened.
  int32_t OpenJobLog();
  void CloseJobLog() { m_JobLog.Close(); }

  // The channel.
  JobKind Kind() const override { return m_nJobKind; }
  // Also runs the after-report step when one is installed and the host
  // answered 0.
  int32_t Report(ReportKind kind, ReportCode code, uint32_t percentage, int32_t system_error,
                 int32_t error, const char16_t* text1) override;
  uint32_t LastReportedPercentage() const override { return m_StatusRecord.percentage; }
  // Sets kind, code, text 1, job id and title, leaves the other fields as the
  // previous report left them, and passes a 260-unit answer area.
  int32_t AskPieceLocation(const char16_t* last_tried, std::u16string* answer) override;
  // Sets every field as given.
  int32_t AskCredentials(uint32_t percentage, AgentCredentialRequest* request) override;
  // Appends one row with this job's id.
  int32_t WriteLog(int32_t is_sys, int32_t error_code, JobKind type, LogLevel level,
                   std::u16string_view message) override;
  void ReportSkipped(std::u16string_view path, int32_t code, int32_t system_error,
                     JobKind kind) override;

  // Run after every report the host answers with 0 (the backup driver
  // installs the destination's free-space check here); empty: nothing.
  std::function<void()> m_AfterReport;

  // Job identity and host link.
  int32_t m_nJobId = 0;              // job number; 40000 for every restore
  void* m_pUserData = nullptr;       // handed back to every callback call
  StatusCallback m_pCallback = nullptr;
  JobKind m_nJobKind = kJobKindBackup;
  StatusRecord m_StatusRecord{};     // the record passed to the callback
  uint32_t m_dwSkippedCount = 0;     // items reported as skipped
  JobLog m_JobLog;                   // the open job log

  // Subsystem state records (one member each).
  JobDefinition m_Job;
  IdentitySwitch m_Identity;
  TargetState m_Target;
  ContainerState m_Container;
  CatalogJobState m_Catalog;

  // The set being written: every record made for it, in the order made.
  BKFileNodeList m_FileNodeList;
  // Entries counted by the pre-scan (the bytes are the pump's total).
  uint64_t m_dwlEntryCount = 0;
};

#endif  // KESTRUN_ENGINE_JOB_ENGINE_H_
