/*
 * Links one job to its host and its log. StartJob comes first, because every report and question
 * goes through the callback and user data it stores. Report and both questions refill the same
 * status record, so fields one of them leaves alone keep their previous values. Log rows go to the
 * SQLite file that OpenJobLog finds under the host folder, each stamped with the job id.
 */
#include "engine/job_engine.h"

#include <cstring>

#include "platform/attributes.h"
#include "platform/directory_tree.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "system/host_folder.h"

namespace {

// AskPieceLocation overwrites the last unit with a terminator, so at most 259 units of an answer
// are kept.
constexpr size_t kAnswerAreaUnits = 260;

}  // namespace

CJobEngine::CJobEngine() = default;

CJobEngine::~CJobEngine() = default;

void CJobEngine::StartJob(int32_t job_id, JobKind kind, void* user_data, StatusCallback callback) {
  m_nJobId = job_id;
  m_nJobKind = kind;
  m_pUserData = user_data;
  m_pCallback = callback;
  m_StatusRecord = StatusRecord{};
  m_dwSkippedCount = 0;
  ResetFlags();
}

int32_t CJobEngine::OpenJobLog() {
  char16_t host_folder[MAX_PATH] = {};
  GetHostFolder(host_folder, MAX_PATH);
  std::u16string log_folder = FormatText(u"%s\\logs\\", host_folder);
  // The result can be ignored: if the folder is really missing, the open below fails and gives
  // kResultCannotOpen.
  CreateDirectoryTree(log_folder);  // an existing folder is the usual case
  std::u16string log_path = log_folder + u"I_ORVANE_LOG.XL";
  std::string native_path;
  if (WindowsPathToLinux(log_path, &native_path) != ERROR_SUCCESS) return kResultCannotOpen;
  if (m_JobLog.Open(Utf8ToUtf16(native_path)) != 0) return kResultCannotOpen;
  return 0;
}

int32_t CJobEngine::WriteLog(int32_t is_sys, int32_t error_code, JobKind type, LogLevel level,
                             std::u16string_view message) {
  if (m_JobLog.Append(m_nJobId, is_sys, error_code, type, level, message) != 0) {
    return m_JobLog.LastResult();
  }
  return 0;
}

int32_t CJobEngine::Report(ReportKind kind, ReportCode code, uint32_t percentage,
                           int32_t system_error, int32_t error, const char16_t* text1) {
  m_StatusRecord.kind = kind;
  m_StatusRecord.code = code;
  m_StatusRecord.percentage = percentage > 100 ? 100 : percentage;
  m_StatusRecord.system_error = system_error;
  m_StatusRecord.error = error;
  m_StatusRecord.text1 = text1;
  m_StatusRecord.text2 = nullptr;
  // The cast keeps a negative id within 32 bits: -1 becomes 4294967295 even where the field is
  // wider.
  m_StatusRecord.job_id = static_cast<uint32_t>(m_nJobId);
  // Borrowed from m_Job and fetched again for each report, since changing the base name may move
  // its buffer.
  m_StatusRecord.title = m_Job.m_strBaseName.c_str();
  int32_t answer = m_pCallback(&m_StatusRecord, m_pUserData, nullptr);
  if (answer != 0) return answer;
  if (m_AfterReport) m_AfterReport();
  return 0;
}

void CJobEngine::ReportSkipped(std::u16string_view path, int32_t code, int32_t system_error,
                               JobKind kind) {
  // Links (reparse points) are stored as what they are, never skipped items.
  std::u16string text(path);
  DWORD attributes = GetFileAttributesW(text.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a path that cannot be
  // queried would pass for a link and go unreported.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return;
  }
  WriteLog(system_error, code, kJobKindBackup, kLogLevelWarning, text);
  // The host's answer is dropped here, and the item is counted whatever it was.
  Report(static_cast<ReportKind>(kind), kReportCodeSkipped, 0, system_error, code, text.c_str());
  m_dwSkippedCount += 1;
}

int32_t CJobEngine::AskPieceLocation(const char16_t* last_tried, std::u16string* answer) {
  m_StatusRecord.kind = kReportKindPieceLocation;
  m_StatusRecord.code = kReportCodeQuestion;
  m_StatusRecord.text1 = last_tried;
  m_StatusRecord.job_id = static_cast<uint32_t>(m_nJobId);
  m_StatusRecord.title = m_Job.m_strBaseName.c_str();
  // Zeroed so that a host answering 0 without writing anything yields an empty string.
  char16_t area[kAnswerAreaUnits] = {};
  int32_t result = m_pCallback(&m_StatusRecord, m_pUserData, area);
  if (result == 0 && answer != nullptr) {
    area[kAnswerAreaUnits - 1] = 0;  // the host may have filled every unit
    *answer = area;
  }
  return result;
}

int32_t CJobEngine::AskCredentials(uint32_t percentage, AgentCredentialRequest* request) {
  m_StatusRecord.kind = kReportKindCredentials;
  m_StatusRecord.code = kReportCodeQuestion;
  m_StatusRecord.percentage = percentage > 100 ? 100 : percentage;
  m_StatusRecord.system_error = 0;
  m_StatusRecord.error = 0;
  m_StatusRecord.text1 = nullptr;
  m_StatusRecord.text2 = nullptr;
  m_StatusRecord.job_id = static_cast<uint32_t>(m_nJobId);
  m_StatusRecord.title = m_Job.m_strBaseName.c_str();
  return m_pCallback(&m_StatusRecord, m_pUserData, request);
}
