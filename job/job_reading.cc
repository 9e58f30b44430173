/*
 * Copies the parsed job file into a JobDefinition, section by section. Within a host the removable
 * items come first, since the drive map they fill decides which filesystem nodes are skipped.
 * Selected paths, excludes, mail items and drive flags build up over all hosts, while the drive
 * map starts again with each host. ReadJobOptions must run before FormJobFileNames, which puts the
 * run number into the container name. A non-zero result stops the reading and leaves what was
 * stored so far in the definition.
 */
#include "job/job_reading.h"

#include <new>

#include "base/edition.h"
#include "job/attribute_values.h"
#include "job/job_file_update.h"
#include "job/search_types.h"
#include "platform/format.h"
#include "platform/text.h"

namespace {

// The map's keys are upper-cased letters, so the path's letter is upper-cased too: "h:\x" finds
// the key 'H'.
bool DriveIsRemovable(std::u16string_view path, const JobDefinition& job) {
  return !path.empty() && job.m_RemovableDrives.count(AsciiUpper(path[0])) != 0;
}

// Sets the first or second of two (unused) flags for a type of 0 or 1.
void SetTypeFlag(int32_t type, uint32_t (&flags)[2]) {
  if (type == 0 || type == 1) flags[type] = 1;
}

// The device kind (device_detection.h) a device-type keyword selects. The
// keywords are numbered 1 ipod, 2 digital_camera, 3 psp_player, 4 pen_drive
// and 5 mp3_player; the kinds number the same devices differently, and only
// the PSP agrees, so each keyword names its kind here.
int32_t DeviceKindOfType(int32_t type) {
  switch (type) {
    case 1: return 2;    // ipod
    case 2: return 100;  // digital_camera: a still-image or other imaging device
    case 3: return 3;    // psp_player
    case 4: return 1;    // pen_drive: plain mass storage
    case 5: return 4;    // mp3_player: an audio-class device
    default: return -1;  // no device has it
  }
}

void ReadRemovableItems(const JobElement& host, const HostReadingSteps& steps, JobDefinition* job) {
  std::vector<JobElement> items = JobFileReader::RemovableItems(host);
  std::vector<DetectedDrive> drives;
  // One detection serves all items of the host. Without items, or without the step, the map stays
  // empty and no node counts as lying on a device.
  if (!items.empty() && steps.detect_drives) drives = steps.detect_drives();
  // A letter left over from the previous host would make this host's nodes on that drive disappear
  // from the selection.
  job->m_RemovableDrives.clear();
  for (const JobElement& item : items) {
    int32_t kind = DeviceKindOfType(item.Keyword(u"type", kDeviceTypeTable));
    for (const DetectedDrive& drive : drives) {
      if (drive.kind != kind) continue;
      // Only the key's presence matters to DriveIsRemovable. A second item of the same type leaves
      // the map as it is but adds "<letter>:" to the selected paths again.
      job->m_RemovableDrives[AsciiUpper(drive.letter)] = 0;
      job->m_SelectedPaths.push_back(FormatText(u"%c:", drive.letter));
    }
  }
}

int32_t ReadFilesystemNodes(const JobElement& host, std::u16string_view host_folder,
                            const HostReadingSteps& steps, const JobLogSink& log,
                            JobDefinition* job) {
  // Set but never reset here, so one host that asks for it turns it on for the whole job.
  if (JobFileReader::OneFileSystem(host)) job->m_bOneFileSystem = true;
  for (const JobElement& exclude : JobFileReader::FilesystemExcludes(host)) {
    JobExclude entry{exclude.Text(u"pattern"), exclude.Text(u"if_present")};
    if (!entry.m_strPattern.empty() || !entry.m_strIfPresent.empty()) job->m_Excludes.push_back(std::move(entry));
  }
  for (const JobElement& node : JobFileReader::FilesystemNodes(host)) {
    std::u16string path = node.Text(u"path");
    MarkJobDrive(path, job);
    std::vector<JobElement> exts = JobFileReader::NodeExts(node);
    if (exts.empty()) {
      // A drive in the map was already selected as "<letter>:" by ReadRemovableItems, so a folder
      // on it is not added as well.
      if (!DriveIsRemovable(path, *job)) job->m_SelectedPaths.push_back(path);
      continue;
    }
    PrepareKnownLocations(job);
    // The list must hold this node's types alone when the search runs; without the clearing, the
    // second node would also search for the first one's types.
    job->m_IncludeExtensions.clear();
    for (const JobElement& ext : exts) AddSearchType(job, log, host_folder, ext.Text(u"type"));
    if (DriveIsRemovable(path, *job) || !steps.collect_search_files) continue;
    if (int32_t result = steps.collect_search_files(path)) return result;
  }
  return 0;
}

void ReadMailStores(const JobElement& host, JobDefinition* job) {
  for (const JobElement& pst : JobFileReader::OutlookStores(host)) {
    JobMailItem item;
    item.m_strStorePath = pst.Text(u"path");
    for (const JobElement& folder : JobFileReader::StoreFolders(pst)) {
      JobMailFolder record;
      record.m_nType = folder.Integer(u"type");
      record.m_strName = folder.Text(u"name").substr(0, kMailFolderNameMax);
      item.m_Folders.push_back(std::move(record));
    }
    job->m_MailItems.push_back(std::move(item));
  }
}

void ReadHostOptions(const JobElement& host, JobDefinition* job) {
  // One entry of type 0 is enough; entries of other types before or after it do not clear the
  // flag.
  for (const JobElement& type : JobFileReader::EmailTypes(host)) {
    if (type.Integer(u"type") == 0) job->m_dwCollectMail = 1;
  }
  for (const JobElement& type : JobFileReader::BookmarkTypes(host)) {
    SetTypeFlag(type.Integer(u"type"), job->m_dwBookmarkFlags);
  }
  for (const JobElement& type : JobFileReader::WindowsSettingTypes(host)) {
    SetTypeFlag(type.Integer(u"type"), job->m_dwSettingsFlags);
  }
}

}  // namespace

int32_t ReadJobOptions(JobFileReader& reader, std::u16string_view job_file_path,
                       const JobLogSink& log, JobDefinition* job) {
  job->m_bCompare = reader.Compare() ? 1 : 0;
  // Adding in unsigned arithmetic avoids signed overflow: 7 gives 8, a missing count gives 1, and
  // 2147483647 wraps to -2147483648.
  job->m_nRunNumber = static_cast<int32_t>(static_cast<uint32_t>(reader.BackupCount()) + 1u);
  job->m_dwlFreeSpaceAlert = reader.FreeSpaceAlertSize();
  job->m_dwBatteryAlert = reader.BatteryAlert() ? 1 : 0;
  job->m_dwCompression = reader.Compression() ? kCompressionMarker : 0;
  job->m_strPassword = reader.Password();
  // Must follow Password(), whose unsealing leaves its outcome in LastResult. On failure the
  // options above are already stored, while the encryption fields and the hint are not yet
  // touched.
  if (reader.LastResult() != 0) {
    log(0, reader.LastResult(), kJobKindBackup, kLogLevelError, job_file_path);
    return kJobFileUnavailable;
  }
  if (job->m_strPassword.size() > kMaxJobPasswordLength) {
    // Its pieces would be written, and every restore of them refused.
    log(0, kJobFileUnavailable, kJobKindBackup, kLogLevelError,
        FormatText(u"The job password is longer than %d characters; no piece could be read back.",
                   static_cast<int32_t>(kMaxJobPasswordLength)));
    return kJobFileUnavailable;
  }
  job->m_strPasswordHint = reader.Hint();
  if (!job->m_strPassword.empty()) {
    int32_t key_size = reader.KeySize();
    job->m_wEncrypted = 1;
    job->m_dwEncrypted = 1;
    job->m_wKeySize = static_cast<uint16_t>(key_size == 192 || key_size == 256 ? key_size : 128);
  } else {
    job->m_wEncrypted = 0;
    job->m_dwEncrypted = 0;
    job->m_wKeySize = 0;
  }
  return 0;
}

void MarkJobDrive(std::u16string_view path, JobDefinition* job) {
  if (path.empty()) return;
  int index = static_cast<int>(AsciiUpper(path[0])) - 64;
  // The range check keeps other characters from indexing the array: 'd' gives 68 - 64 = 4, but '1'
  // would give -15 and '^' 30.
  if (index >= 1 && index <= 29) job->m_JobDriveFlags[index] = 1;
}

int32_t ReadHost(const JobElement& host, std::u16string_view host_folder,
                 const HostReadingSteps& steps, const JobLogSink& log, JobDefinition* job) {
  try {
    ReadRemovableItems(host, steps, job);
    if (int32_t result = ReadFilesystemNodes(host, host_folder, steps, log, job)) return result;
    ReadMailStores(host, job);
    if (!edition::IsEdition2()) ReadHostOptions(host, job);
  } catch (const std::bad_alloc& e) {
    log(0, 1, kJobKindBackup, kLogLevelError, FormatText(u"%s", Utf8ToUtf16(e.what())));
    return 1;
  }
  return 0;
}

int32_t ReadJobSources(const JobFileReader& reader, std::u16string_view host_folder,
                       const HostReadingSteps& steps, const JobLogSink& log, JobDefinition* job) {
  for (const JobElement& host : reader.Hosts()) {
    if (int32_t result = ReadHost(host, host_folder, steps, log, job)) return result;
  }
  return 0;
}

void ReadDestination(const JobFileReader& reader, std::u16string* destination_folder,
                     const std::function<void(const std::u16string& folder)>& make_folder,
                     JobDefinition* job) {
  job->m_nMediaType = reader.MediaType();
  for (const JobElement& path : reader.DestinationPaths()) {
    std::u16string folder = path.Text(u"value");
    MarkJobDrive(folder, job);
    // The empty check comes first because back() needs at least one character. An empty folder is
    // still stored and handed to make_folder.
    if (!folder.empty() && folder.back() != u'\\') folder.push_back(u'\\');
    *destination_folder = folder;
    if (make_folder) make_folder(folder);
  }
}

void ReadAgentDestination(JobFileReader& reader, JobDefinition* job) {
  job->m_strAgentHost = reader.AgentHost();
  job->m_strAgentAddress = reader.AgentAddress();
  job->m_strAgentUser = reader.AgentUser();
  job->m_strAgentPassword = reader.AgentPassword();
}

void ReadOpticalDisk(const JobFileReader& reader, JobDefinition* job) {
  JobElement disc = reader.OpticalDisk();
  job->m_nWriteSpeed = disc.Integer(u"speed");
  job->m_strDiscLabel = disc.Text(u"name");
  if (job->m_strDiscLabel.empty()) job->m_strDiscLabel = u"IOrvane";
}

void FormJobFileNames(std::u16string_view base_name, JobDefinition* job) {
  // Each run gets its own container, such as "<base>_8.KBF" for run 8, while the catalog name
  // stays the same from run to run.
  job->m_strContainerFileName = FormatText(u"%s_%d.KBF", base_name, job->m_nRunNumber);
  job->m_strCatalogFileName = FormatText(u"%s.CAL", base_name);
}

void ReadSchedule(const JobFileReader& reader, JobDefinition* job) {
  JobElement schedule = reader.Schedule();
  job->m_nScheduleKind = schedule.Keyword(u"category", kScheduleKindTable);
  SYSTEMTIME& moment = job->m_ScheduleTime;
  // Clears the day of the week and the milliseconds too, which the job file does not supply and
  // the lines below do not set.
  moment = SYSTEMTIME{};
  moment.wYear = static_cast<WORD>(schedule.Integer(u"year"));
  moment.wMonth = static_cast<WORD>(schedule.Integer(u"month"));
  moment.wDay = static_cast<WORD>(schedule.Integer(u"day"));
  moment.wHour = static_cast<WORD>(schedule.Integer(u"hour"));
  moment.wMinute = static_cast<WORD>(schedule.Integer(u"minute"));
  moment.wSecond = static_cast<WORD>(schedule.Integer(u"second"));
}

std::u16string JobBaseName(const JobFileReader& reader) {
  if (!edition::IsEdition2()) return u"File and Folder Backup";
  std::u16string name = reader.Name();
  for (char16_t& c : name) {
    // Each character is replaced one for one, so the length stays the same: "a/b:c" becomes
    // "a_b_c".
    if (c < 0x20 || c == u'\\' || c == u'/' || c == u':' || c == u'*' || c == u'?' ||
        c == u'"' || c == u'<' || c == u'>' || c == u'|') {
      c = u'_';
    }
  }
  return name;
}
