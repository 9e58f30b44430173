#include "engine/backup_driver.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <list>

#include "base/edition.h"
#include "engine/job_views.h"
#include "targets/catalog_lifecycle.h"
#include "targets/chain_set_aside.h"
#include "sources/data_pump.h"
#include "targets/set_trailer.h"
#include "job/job_file_reader.h"
#include "job/job_reading.h"
#include "engine/job_steps.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/format.h"
#include "platform/identity.h"
#include "platform/shell_folders.h"
#include "platform/times.h"
#include "platform/win_error.h"
#include "platform/directory_tree.h"
#include "sources/backup_walk.h"
#include "sources/entry_record.h"
#include "sources/mail_export.h"
#include "sources/pre_scan.h"
#include "sources/search_collection.h"
#include "system/desktop_identity.h"
#include "system/device_detection.h"
#include "system/host_folder.h"
#include "targets/agent_session.h"
#include "targets/disc_session.h"
#include "targets/space_budget.h"
#include "targets/space_warning.h"
#include "targets/stored_set_check.h"

namespace {

// The job start time. Edition 3: the system clock in local time, whole
// seconds. Edition 2: GetLocalTime with the milliseconds dropped.
SYSTEMTIME TakeJobStartTime() {
  if (edition::IsEdition2()) {
    SYSTEMTIME start{};
    GetLocalTime(&start);
    start.wMilliseconds = 0;
    return start;
  }
  // The precise clock, not time()'s coarse one, which may still show the
  // last second just after a new one began.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  localtime_r(&now.tv_sec, &local);
  SYSTEMTIME start{};
  start.wYear = static_cast<WORD>(local.tm_year + 1900);
  start.wMonth = static_cast<WORD>(local.tm_mon + 1);
  start.wDayOfWeek = static_cast<WORD>(local.tm_wday);
  start.wDay = static_cast<WORD>(local.tm_mday);
  start.wHour = static_cast<WORD>(local.tm_hour);
  start.wMinute = static_cast<WORD>(local.tm_min);
  start.wSecond = static_cast<WORD>(local.tm_sec);
  start.wMilliseconds = 0;
  return start;
}

int64_t BackupTimeOf(const SYSTEMTIME& start) {
  FILETIME time{};
  if (!SystemTimeToFileTime(&start, &time)) return 0;
  return FileTimeToInt64(time);
}

// A set is known by its backup time, which has whole seconds: a run that
// would share the newest set's time waits for the next second and takes its
// start time again, so that two runs are never listed as one set.
void TakeAFreshBackupTime(CJobEngine& engine) {
  std::list<BKBackupFileEntry> pieces;
  if (engine.m_Catalog.m_Store.ListBackupFiles(pieces) != 0) return;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int64_t start = BackupTimeOf(engine.m_Job.m_JobStartTime);
    const bool taken = std::any_of(pieces.begin(), pieces.end(), [start](const BKBackupFileEntry& piece) {
      return piece.backup_time == start;
    });
    if (!taken) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    timespec rest{0, 1000000000L - now.tv_nsec + 1000000L};
    if (rest.tv_nsec >= 1000000000L) rest = timespec{1, rest.tv_nsec - 1000000000L};
    nanosleep(&rest, nullptr);
    engine.m_Job.m_JobStartTime = TakeJobStartTime();
  }
}

// The container's name and path from the run number, and the target file
// that will hold it.
void FormContainerPath(CJobEngine& engine) {
  FormJobFileNames(engine.m_Job.m_strBaseName, &engine.m_Job);
  engine.m_Target.m_strContainerPath =
      engine.m_Job.m_strDestinationFolder + engine.m_Job.m_strContainerFileName;
  engine.m_Target.m_TargetFile.m_nKind = engine.m_Job.m_nTargetKind;
  engine.m_Target.m_TargetFile.m_strFileName = engine.m_Job.m_strContainerFileName;
}

// The destination folder is made with its missing parents; a failure is
// tried once more under the other identity, and its outcome is not looked
// at: the container's creation reports what is wrong with the place.
void MakeDestinationFolder(CJobEngine& engine, const std::u16string& folder) {
  if (CreateDirectoryTree(folder) != 0 && GetLastError() != ERROR_ALREADY_EXISTS) {
    engine.m_Identity.Switch(engine);
    CreateDirectoryTree(folder);
    engine.m_Identity.Switch(engine);
  }
}

// The first record of every set: the computer the backup runs on.
int32_t RecordHostEntry(CJobEngine& engine) {
  char16_t name[MAX_PATH] = {};
  DWORD size = MAX_PATH - 1;
  GetComputerNameW(name, &size);
  name[MAX_PATH - 1] = 0;
  engine.m_Catalog.m_strComputerName = name;
  WIN32_FIND_DATAW host_entry;
  std::memset(&host_entry, 0, sizeof(host_entry));
  std::memcpy(host_entry.cFileName, name, sizeof(host_entry.cFileName));
  return RecordEntry(BackupJobOf(engine), host_entry, engine.m_Catalog.m_strComputerName,
                     kEntryTypeHost);
}

// Step 7 of a backup: the set state for writing, every counter at its start.
void ResetSetForWriting(CJobEngine& engine) {
  engine.m_Catalog.m_nSourceType = 0;
  engine.m_Catalog.m_bCatalogTouched = 0;
  engine.m_Target.m_byPieceSequence = 1;
  engine.m_Target.m_dwIndexReserve = 0;
  engine.m_Target.m_dwlCatalogSize = 0;
  engine.m_Target.m_bSpaceWarningGiven = false;
  engine.m_Container.pump.processed = 0;
  engine.m_Container.pump.percentage = 0;
  engine.m_FileNodeList.RemoveAll();
  const JobDefinition& job = engine.m_Job;
  engine.m_Container.set.Begin(engine.m_Target.m_strContainerPath, engine.m_Job.m_JobStartTime,
                               job.m_dwCompression == kCompressionMarker,
                               job.m_wEncrypted ? job.m_strPassword : std::u16string(),
                               job.m_wEncrypted ? job.m_wKeySize : 0);
  PieceChangeLinks& links = engine.m_Target.m_Links;
  links.set = &engine.m_Container.set;
  links.records = &engine.m_FileNodeList;
  links.current_record = nullptr;
  links.catalog = &engine.m_Catalog.m_Store;
  links.add_record = [&engine](BKFileNode& record) {
    return AddToCatalog(BackupJobOf(engine), record);
  };
}

int32_t PreScan(CJobEngine& engine) {
  uint64_t entries = 0;
  uint64_t bytes = 0;
  int32_t result = 0;
  for (const std::u16string& path : engine.m_Job.m_SelectedPaths) {
    result = PreScanSelection(BackupJobOf(engine), path, entries, bytes, false);
    if (result != 0) break;
  }
  if (result == 0) {
    // The pre-scan of a selected folder may take files out of the collected
    // list, so walk a copy.
    const std::list<std::u16string> collected = engine.m_Job.m_CollectedFiles;
    for (const std::u16string& path : collected) {
      result = PreScanSelection(BackupJobOf(engine), path, entries, bytes, true);
      if (result != 0) break;
    }
  }
  if (result == 0) {
    for (const JobMailItem& item : engine.m_Job.m_MailItems) {
      result = PreScanSelection(BackupJobOf(engine), item.m_strStorePath, entries, bytes, false);
      if (result != 0) break;
    }
  }
  engine.m_dwlEntryCount = entries;
  engine.m_Container.pump.m_dwlTotalBytes = bytes;
  return result;
}

int32_t WalkSelection(CJobEngine& engine) {
  for (const std::u16string& path : engine.m_Job.m_SelectedPaths) {
    int32_t result = BackupSelection(BackupJobOf(engine), path);
    if (result != 0) return result;
  }
  for (const std::u16string& path : engine.m_Job.m_CollectedFiles) {
    int32_t result = BackupSelection(BackupJobOf(engine), path);
    if (result != 0) return result;
  }
  return 0;
}

// Every mail item in list order: its chosen folders exported into the
// temporary store file, which is stored under the store's own path and
// deleted. Rows stored from now on are mail store rows.
int32_t BackupMailItems(CJobEngine& engine) {
  for (const JobMailItem& item : engine.m_Job.m_MailItems) {
    engine.m_Catalog.m_nSourceType = 1;
    std::u16string temporary;
    int32_t result = ExportMailItem(BackupJobOf(engine), item, &temporary);
    if (result == 0) result = BackupFileAs(BackupJobOf(engine), temporary, item.m_strStorePath);
    if (result != 0) return result;
  }
  return 0;
}

// Everything of a backup after its job file has been read. Stops at the
// first failing step; the caller runs the job end.
int32_t StoreSet(CJobEngine& engine) {
  ResetSetForWriting(engine);

  int32_t result = PrepareDataPump(BackupJobOf(engine));
  if (result != 0) return result;

  engine.m_Identity.Switch(engine);
  result = StartSpaceBudget(BackupJobOf(engine), engine.m_Container.set.description.size());
  if (result == 0) result = PreScan(engine);
  engine.m_Identity.Switch(engine);
  if (result != 0) return result;

  if (engine.m_Job.m_nTargetKind == kTargetDiscFile) {
    result = OpenBurningSession(BackupJobOf(engine));
    if (result != 0) return result;
  }
  result = RefuseListedPiece(BackupJobOf(engine), engine.m_Target.m_strContainerPath);
  if (result != 0) return result;
  result = engine.m_Target.m_TargetFile.CreateForWrite(BackupJobOf(engine));
  if (result != 0) return result;
  result = RecordHostEntry(engine);
  if (result != 0) return result;

  engine.m_Identity.Switch(engine);
  engine.m_Container.pump.write.position = 0;
  result = WalkSelection(engine);
  if (result == 0) result = BackupMailItems(engine);
  if (result == 0) result = CollectMailAutomatically(BackupJobOf(engine));
  if (result == 0) result = WriteFinalSetTrailer(BackupJobOf(engine), 0);
  if (result != 0) return result;
  // Closing sends what a destination still holds back (an agent's last
  // bytes) and stores an online object: its failure is the job's.
  result = engine.m_Target.m_TargetFile.Close(BackupJobOf(engine), nullptr);
  engine.m_Identity.Switch(engine);
  if (result != 0) return result;

  if (engine.m_Catalog.m_nSetState == 2) {
    result = PruneRetiredSets(BackupJobOf(engine));
    if (result != 0) return result;
  }
  if (engine.m_Job.m_dwEncrypted != 0) {
    result = RecordPassword(BackupJobOf(engine));
    if (result != 0) return result;
  }
  engine.m_Target.m_TargetFile.Close(BackupJobOf(engine), nullptr);
  result = CheckWrittenPieces(BackupJobOf(engine));
  if (result != 0) return result;
  return CopyCatalogToDestination(BackupJobOf(engine));
}

// The job end: runs after every job, whatever ended it.
int32_t EndJob(CJobEngine& engine, int32_t result) {
  if (result != 0) engine.m_Target.m_TargetFile.Close(BackupJobOf(engine), nullptr);
  // Only a container this run created is deleted: a file already at its
  // path belongs to someone else, or to an earlier set. A disc's container
  // is a file inside the disc image, not at its path: a local file there (a
  // disc read through the same letter) is not the job's; a container on an
  // agent is not a local file either, and is removed on the agent; an online
  // container is an object, deleted as one.
  if (engine.m_Catalog.m_bCatalogTouched == 0 && engine.m_Target.m_bContainerCreated &&
      !engine.m_Target.m_strContainerPath.empty()) {
    if (engine.m_Job.m_nTargetKind == kTargetAgentFile) {
      RemoveAgentContainer(TargetJobOf(engine));
    } else if (engine.m_Job.m_nTargetKind != kTargetDiscFile) {
      engine.m_Target.m_TargetFile.DeleteContainer(engine.m_Target.m_strContainerPath);
    }
  }
  if (engine.m_Job.m_nTargetKind == kTargetDiscFile) {
    // A last disc that could not be burnt holds pieces the set needs.
    const int32_t finished = EndDiscTarget(BackupJobOf(engine));
    if (result == 0) result = finished;
  }
  if (engine.m_Job.m_nTargetKind == kTargetAgentFile) {
    SettleAgentSetAside(TargetJobOf(engine), result == 0);
    DisconnectAgent(engine.m_Target.m_TargetFile.Agent());
  }
  SettleSetAside(BackupJobOf(engine), result == 0);
  // The set is stored and listed; a job file that keeps the old count would
  // give the next run this run's number, so its failure ends the job.
  if (result == 0) result = UpdateBackupCount(engine);
  if (result != 0) {
    engine.Report(kReportKindBackup, kReportCodeEndFailed, 100, engine.SystemError(), result,
                  engine.m_Job.m_strDestinationFolder.c_str());
  } else {
    engine.Report(kReportKindBackup, kReportCodeEndOk, 100, 0, 0, nullptr);
  }
  engine.WriteLog(0, result, kJobKindBackup, kLogLevelJobEnd,
                  FormatText(u"Job (id = %d) end.", engine.m_nJobId));
  engine.CloseJobLog();
  ReleaseDataPump(BackupJobOf(engine));
  engine.m_FileNodeList.RemoveAll();
  engine.m_Container.set.piece_list.clear();
  engine.m_Job.m_MailItems.clear();
  RevertToSelf();
  return result;
}

// Where the job file is: beside the host program in edition 3, in the
// all-users folder in edition 2. 0, or 8201 after logging why.
int32_t LocateJobFile(CJobEngine& engine, int32_t job_id) {
  if (edition::IsEdition2()) {
    char16_t folder[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (!GetAllUsersProfileDirectoryW(folder, &size)) {
      engine.WriteLog(1, static_cast<int32_t>(GetLastError()), kJobKindBackup, kLogLevelError,
                      folder);
      return kResultCannotOpen;
    }
    engine.m_Job.m_strJobFilePath = AllUsersJobFilePathFor(folder, job_id);
    return 0;
  }
  char16_t host_folder[MAX_PATH] = {};
  if (GetHostFolder(host_folder, MAX_PATH) == -1) {
    engine.WriteLog(0, kResultCannotOpen, kJobKindBackup, kLogLevelError, host_folder);
    return kResultCannotOpen;
  }
  engine.m_Job.m_strJobFilePath = JobFilePathFor(host_folder, job_id);
  return 0;
}

}  // namespace

int32_t InitialiseJob(CJobEngine& engine, int32_t job_id) {
  int32_t result = LocateJobFile(engine, job_id);
  if (result != 0) return result;
  JobFileReader reader;
  result = LoadJobFile(engine, reader);
  if (result != 0) return result;
  engine.m_Job.m_strBaseName = JobBaseName(reader);
  if (edition::IsEdition2()) ReadSchedule(reader, &engine.m_Job);

  int32_t answer = engine.Report(kReportKindBackup, kReportCodeStarted, 0, 0, 0, nullptr);
  if (answer != 0) {
    engine.WriteLog(0, answer, kJobKindBackup, kLogLevelError, u"User Canceled.");
    return answer;
  }

  result = ReadJobOptions(engine, reader);
  if (result != 0) return result;

  bool devices_named = false;
  HostReadingSteps steps;
  steps.detect_drives = [&devices_named] {
    devices_named = true;
    DetectedDeviceRecord records[kMaxDetectedDrives];
    int32_t count = DetectDevices(records);
    std::vector<DetectedDrive> drives;
    for (int32_t i = 0; i < count; ++i) {
      drives.push_back(DetectedDrive{static_cast<char16_t>(records[i].letter), records[i].kind});
    }
    return drives;
  };
  steps.collect_search_files = [&engine](const std::u16string& path) {
    return CollectSearchFiles(BackupJobOf(engine), path);
  };
  result = ReadJobSources(engine, reader, steps);
  if (result != 0) return result;
  if (devices_named && engine.m_Job.m_RemovableDrives.empty()) {
    // Not an error: the device may simply not be plugged in today.
    engine.WriteLog(0, 0, kJobKindBackup, kLogLevelWarning,
                    u"No connected portable device is of a type the job names.");
  }

  ReadDestination(engine, reader, [&engine](const std::u16string& folder) {
    // An agent's folder is on the agent, which makes it with the container;
    // online storage keeps objects, not files: no local folder is made.
    const auto kind = TargetKindForMediaType(engine.m_Job.m_nMediaType);
    if (kind == kTargetAgentFile || kind == kTargetOnlineObject) return;
    MakeDestinationFolder(engine, folder);
  });
  if (engine.m_Job.m_strDestinationFolder.empty()) {
    // Without a folder the pieces would land wherever the host happens to
    // run; a job must name its destination.
    engine.WriteLog(0, kResultCannotOpen, kJobKindBackup, kLogLevelError,
                    u"The job names no destination folder.");
    return kResultCannotOpen;
  }
  FormContainerPath(engine);

  result = MakeWorkingFolders(BackupJobOf(engine));
  if (result != 0) {
    engine.WriteLog(engine.SystemError(), result, kJobKindBackup, kLogLevelError,
                    u"Get temp folder path error.");
    return result;
  }
  result = OpenJobCatalog(BackupJobOf(engine));
  FormContainerPath(engine);
  if (result != 0) return result;

  switch (engine.m_Job.m_nTargetKind) {
    case kTargetDiscFile:
      ReadOpticalDisk(reader, &engine.m_Job);
      return InitDiscTarget(BackupJobOf(engine), job_id);
    case kTargetAgentFile:
      ReadAgentDestination(reader, &engine.m_Job);
      return ConnectAgentForBackup(TargetJobOf(engine));
    default: return 0;
  }
}

void WatchDestinationSpace(CJobEngine& engine) {
  engine.m_AfterReport = [&engine] {
    if (engine.m_Target.m_dwlSizeWarning != 0 && !engine.m_Target.m_strContainerPath.empty()) {
      CheckSpaceWarning(engine.m_Target, engine);
    }
  };
}

int32_t RunBackup(CJobEngine& engine, int32_t job_id, void* user_data, StatusCallback callback) {
  engine.StartJob(job_id, kJobKindBackup, user_data, callback);
  engine.m_Container.pump.write = PieceWriteContext{};
  std::memset(engine.m_Job.m_JobDriveFlags, 0, sizeof(engine.m_Job.m_JobDriveFlags));
  engine.m_Identity.m_bRunningAsSelf = 1;
  engine.m_Identity.m_pDriveFlags = engine.m_Job.m_JobDriveFlags;
  WatchDestinationSpace(engine);
  engine.m_Target.m_dwlSizeWarning = 0;
  engine.m_Target.m_strContainerPath.clear();
  engine.m_Job.m_dwCollectMail = 0;
  std::memset(engine.m_Job.m_dwBookmarkFlags, 0, sizeof(engine.m_Job.m_dwBookmarkFlags));
  std::memset(engine.m_Job.m_dwSettingsFlags, 0, sizeof(engine.m_Job.m_dwSettingsFlags));

  int32_t result = engine.OpenJobLog();
  if (result != 0) return EndJob(engine, result);
  engine.WriteLog(0, 0, kJobKindBackup, kLogLevelInfo,
                  FormatText(u"Job (id = %d) started.", job_id));
  engine.m_Job.m_JobStartTime = TakeJobStartTime();

  result = InitialiseJob(engine, job_id);
  if (result != 0) return EndJob(engine, result);
  TakeAFreshBackupTime(engine);
  engine.WriteLog(0, 0, kJobKindBackup, kLogLevelInfo,
                  FormatText(u"Job (id = %d) read xml complete.", job_id));

  result = StoreSet(engine);
  return EndJob(engine, result);
}
