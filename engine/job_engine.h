// CJobEngine: the one object a job lives in. One is created per export call,
// runs one backup or restore to its end on the caller's thread, and is
// destroyed before the export returns; nothing of a job survives it.
//
// Each subsystem keeps its per-job state in a state record of its own,
// declared in its own module and held here as one member; the operations of
// the subsystems are free functions taking the engine. This file owns only
// the identity and host link, the status channel and the job log.
#ifndef KESTRUN_ENGINE_JOB_ENGINE_H_
#define KESTRUN_ENGINE_JOB_ENGINE_H_

#include <cstdint>
#include <string>

#include "engine/job_log.h"
#include "include/kestrun.h"
#include "platform/win_types.h"
// Subsystem state headers (one line each, added as modules arrive).
#include "job/job_definition.h"
#include "targets/target_state.h"
#include "container/container_state.h"
#include "catalog/catalog_job_state.h"
#include "catalog/file_node.h"

class CJobEngine {
 public:
  CJobEngine();
  ~CJobEngine();
  CJobEngine(const CJobEngine&) = delete;
  CJobEngine& operator=(const CJobEngine&) = delete;

  // Job identity and host link.
  int32_t m_nJobId = 0;              // job number; 40000 for every restore
  void* m_pUserData = nullptr;       // handed back to every callback call
  StatusCallback m_pCallback = nullptr;
  int32_t m_nJobKind = 0;            // 0 backup, 1 restore
  int32_t m_bSystemError = 0;        // 1 when the last reported code is Win32
  int32_t m_bStop = 0;               // 1 once the job must stop
  StatusRecord m_StatusRecord{};     // the record passed to the callback
  uint32_t m_dwSkippedCount = 0;     // items reported as skipped
  JobLog m_JobLog;                   // the open job log
  int32_t m_bRunningAsSelf = 0;      // identity state of SwitchIdentity

  // The job's base name: the status title, and the stem of its files.
  std::u16string m_strBaseName;
  std::u16string m_strJobFilePath;        // "%s\Jobs\%d.xml" under the host folder
  std::u16string m_strDestinationFolder;  // ends in a backslash once known
  SYSTEMTIME m_JobStartTime{};            // local date and time, milliseconds 0

  // Free-space warning level and the container path it watches; Report runs
  // the free-space check when both are set.
  uint64_t m_dwlSizeWarning = 0;
  std::u16string m_strContainerPath;

  // Subsystem state records (one member each, added as modules arrive).
  JobDefinition m_Job;
  TargetState m_Target;
  ContainerState m_Container;
  CatalogJobState m_Catalog;

  // The set being written: every record made for it, in the order made.
  BKFileNodeList m_FileNodeList;
  // Entries counted by the pre-scan (the bytes are the pump's total).
  uint64_t m_dwlEntryCount = 0;

  // Opens the job log "%s\logs\I_ORVANE_LOG.XL" under the host folder,
  // creating the folder when needed. 0, or 8201 when it cannot be opened.
  int32_t OpenJobLog();

  // Appends one row with this job's id. 0, or the log's SQLite result;
  // callers never stop a job because a row could not be written.
  int32_t WriteLog(int32_t is_sys, int32_t error_code, int32_t type, int32_t level,
                   std::u16string_view message);

  // Sends one report to the host: fills the status record (percentages above
  // 100, compared unsigned, become 100), calls the callback with a null reply,
  // returns its non-zero answer at once, and otherwise runs the free-space
  // check when a warning level is set. 0 or the host's answer.
  int32_t Report(int32_t kind, int32_t code, uint32_t percentage, int32_t system_error,
                 int32_t error, const char16_t* text1, const char16_t* text2);

  // Asks a question of kind 2: a piece was not found. Sets kind, code, text 1,
  // job id and title, leaves the other fields as the previous report left
  // them, and passes a 260-unit answer area. On a 0 answer `answer` holds the
  // host's NUL-terminated text. Returns the host's answer.
  int32_t AskPieceLocation(const char16_t* last_tried, std::u16string* answer);

  // Asks a question of kind 9 (agent credentials) with every field as given.
  int32_t AskCredentials(uint32_t percentage, AgentCredentialRequest* request);
};

#endif  // KESTRUN_ENGINE_JOB_ENGINE_H_
