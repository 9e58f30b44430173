// JobDefinition: the job fields of the engine object that come from the job
// file "<host folder>\Jobs\<n>.xml" (see doc/job-file.md), plus the source
// lists that the job initialisation derives from it. The engine holds one as
// `m_Job`; a fresh record is the state of a job file that names nothing:
// every text and list empty, every number 0 except the target kind, which is
// 1 (local file).
#ifndef KESTRUN_JOB_JOB_DEFINITION_H_
#define KESTRUN_JOB_JOB_DEFINITION_H_

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/win_types.h"

// Compression marker of a job whose `compression` flag is set.
constexpr uint32_t kCompressionMarker = 49414;  // 0xC106

// Number of job drive flags; index = upper-case drive letter - 64, and only
// indexes 1 to 29 are ever set.
constexpr int kJobDriveFlagCount = 30;

// Longest mail folder name kept from the job file, in UTF-16 units.
constexpr size_t kMailFolderNameMax = 49;

// One mail folder chosen in a mail store (`item` below `pst`).
struct JobMailFolder {
  int32_t m_nType = 0;         // mail folder category number
  std::u16string m_strName;    // at most kMailFolderNameMax units
};

// One mail store source (`pst` below `outlook`), in job file order.
struct JobMailItem {
  std::u16string m_strStorePath;         // the store file as the job file names it
  std::vector<JobMailFolder> m_Folders;  // one per `item`, in document order
};

// One `exclude` below `filesystem` (doc/job-file.md, "Exclusions"): a path
// pattern, or the name of a file whose presence excludes its folder.
struct JobExclude {
  std::u16string m_strPattern;    // `pattern`: '/'-separated, a leading '/' anchors at the source
  std::u16string m_strIfPresent;  // `if_present`: a file name
};

struct JobDefinition {
  // The job's identity: its file, its base name (the status title and the
  // stem of its files) and the local date and time it started (milliseconds
  // 0).
  std::u16string m_strJobFilePath;     // "%s\Jobs\%d.xml" under the host folder
  std::u16string m_strBaseName;
  SYSTEMTIME m_JobStartTime{};

  // The `schedule` element, read by edition 2 only: its kind decides between
  // incremental and period sets (targets/backup_period.h); the moment is
  // read and plays no part in a backup.
  int32_t m_nScheduleKind = 0;         // kScheduleKindTable; 0 unknown or none
  SYSTEMTIME m_ScheduleTime{};         // year, month, day, hour, minute, second

  // Options of the root element.
  int32_t m_nRunNumber = 0;            // backup_count + 1
  uint32_t m_dwCompression = 0;        // kCompressionMarker or 0
  uint16_t m_wEncrypted = 0;           // 1 when the password is not empty
  uint32_t m_dwEncrypted = 0;          // the same, as the driver's 32-bit copy
  uint16_t m_wKeySize = 0;             // 128, 192 or 256; 0 without password
  std::u16string m_strPassword;        // job password, unsealed
  std::u16string m_strPasswordHint;    // `Hint`
  uint8_t m_bCompare = 0;              // `compare`; read, not used
  uint32_t m_dwBatteryAlert = 0;       // `battery_alert`; read, not used
  uint64_t m_dwlFreeSpaceAlert = 0;    // `free_space_alert_size`: tenths of the volume; 0 = none

  // Destination.
  std::u16string m_strDestinationFolder;  // ends in a backslash once known
  int32_t m_nMediaType = 0;            // `media_type`, keyword table A
  int32_t m_nTargetKind = 1;           // 1 file, 2 external disk, 3 disc, 4 online, 5 agent
  std::u16string m_strContainerFileName;  // "<base name>_<run number>.KBF"
  std::u16string m_strCatalogFileName;    // "<base name>.CAL"
  std::u16string m_strAgentHost;       // `host` (agent kind only)
  std::u16string m_strAgentAddress;    // `ip`
  std::u16string m_strAgentUser;       // `user`
  std::u16string m_strAgentPassword;   // `password`, unsealed; empty when unreadable
  std::u16string m_strDiscLabel;       // `name` of `optical_disk`; "IOrvane" when empty
  int32_t m_nWriteSpeed = 0;           // `speed` of `optical_disk`; not used

  // Sources.
  std::list<std::u16string> m_SelectedPaths;   // whole drives, folders and files
  std::list<std::u16string> m_CollectedFiles;  // files found by type searches
  std::list<JobMailItem> m_MailItems;          // mail stores with their folders
  std::vector<std::u16string> m_IncludeExtensions;  // patterns of the current type search
  std::set<std::u16string> m_SkippedFolders;   // upper case, ending in '\'
  std::vector<JobExclude> m_Excludes;           // every `exclude` of every host, in order
  bool m_bOneFileSystem = false;               // a host's `filesystem` has `one_file_system` set
  std::map<char16_t, int32_t> m_RemovableDrives;  // upper-case letter -> 0
  uint8_t m_JobDriveFlags[kJobDriveFlagCount] = {};
  uint32_t m_dwCollectMail = 0;        // an `email_type` of 0 was given
  uint32_t m_dwBookmarkFlags[2] = {};  // `book_mark_type` 0 and 1; not used
  uint32_t m_dwSettingsFlags[2] = {};  // `windows_setting_type` 0 and 1; not used
};

#endif  // KESTRUN_JOB_JOB_DEFINITION_H_
