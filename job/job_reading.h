// Turning a loaded job file into the job's JobDefinition, in the order the
// job initialisation reads it: the root's options, then every `host` of
// `source` (devices, folders and files, mail stores, mail collection and the
// unused bookmark and settings parts), then the destination; the agent
// attributes and `optical_disk` only for the target kinds that use them.
//
// The steps that belong to other subsystems (device detection, the type
// search of a folder, making the destination folder) are passed in.
#ifndef KESTRUN_JOB_JOB_READING_H_
#define KESTRUN_JOB_JOB_READING_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "job/job_definition.h"
#include "job/job_file_reader.h"
#include "job/job_log_sink.h"

// The root's options: compare, backup_count (run number = backup_count + 1),
// free_space_alert_size, battery_alert, compression (the marker), password
// and Hint. A non-empty password makes the job encrypted with key size
// key_size when it is 128, 192 or 256, else 128; an empty one leaves it
// unencrypted with key size 0. Returns 0, or 8201 after the row
// (0, reader result, 0, 3, job file path) when the password attribute holds
// text that cannot be unsealed.
int32_t ReadJobOptions(JobFileReader& reader, std::u16string_view job_file_path, const JobLogSink& log,
                       JobDefinition* job);

// Sets the job drive flag of the path's first character, upper-cased (ASCII):
// index = character - 64, only for 1 to 29 ("A" to "]"). A UNC path ("\\...")
// sets flag 28, which no drive has.
void MarkJobDrive(std::u16string_view path, JobDefinition* job);

// One drive found by device detection: its letter as detected and the
// device kind the detection gave it.
struct DetectedDrive {
  char16_t letter;
  int32_t kind;
};

// The steps of other subsystems that reading a `host` needs.
struct HostReadingSteps {
  // Device detection; called once per host that has removable items.
  std::function<std::vector<DetectedDrive>()> detect_drives;
  // The type search of a folder with `ext` elements; a non-zero result (the
  // host cancelled) ends the reading with that result.
  std::function<int32_t(const std::u16string& path)> collect_search_files;
};

// Reads one `host`:
//   - removable items: the removable-drive map is emptied; for each item's
//     device type, every detected drive of the kind that type selects
//     (ipod 2, digital_camera 100, psp_player 3, pen_drive 1, mp3_player 4)
//     adds its letter
//     (upper-cased) to the map and "<letter>:" to the selected paths;
//   - filesystem nodes: each marks its drive; a node without `ext` adds its
//     path to the selected paths unless its drive is in the map; a node with
//     `ext` runs PrepareKnownLocations, empties the include-extension list,
//     adds each type (AddSearchType) and, unless its drive is in the map,
//     runs the type search;
//   - every `pst` of `outlook` becomes a mail item with one folder per
//     `item` (type and name, the name cut to 49 units);
//   - an `email_type` of 0 sets the mail collection flag; `book_mark_type`
//     and `windows_setting_type` 0 and 1 set their (unused) flags. Edition 2
//     reads only the filesystem, outlook and removable parts.
// Returns 0, the type search's non-zero result, or 1 after the row
// (0, 1, 0, 3, <reason>) when memory runs out.
int32_t ReadHost(const JobElement& host, std::u16string_view host_folder, const HostReadingSteps& steps,
                 const JobLogSink& log, JobDefinition* job);

// Every host of the job file in turn, stopping at the first non-zero result.
int32_t ReadJobSources(const JobFileReader& reader, std::u16string_view host_folder,
                       const HostReadingSteps& steps, const JobLogSink& log, JobDefinition* job);

// The destination's media type, then each `path` in order:
// the destination folder becomes its value, its drive is marked, a backslash
// is appended when it does not end in one (an empty value stays empty), and
// `make_folder` (may be empty) is called with the folder. With several paths
// the last one counts; without any the folder is left as it was. The target
// kind that the media type selects is the targets module's to give.
void ReadDestination(const JobFileReader& reader, std::u16string* destination_folder,
                     const std::function<void(const std::u16string& folder)>& make_folder, JobDefinition* job);

// The agent attributes of the destination: host, ip, user and password (a
// password that cannot be unsealed reads as empty).
void ReadAgentDestination(JobFileReader& reader, JobDefinition* job);

// The disc label ("IOrvane" when `name` is empty) and write speed.
void ReadOpticalDisk(const JobFileReader& reader, JobDefinition* job);

// The `schedule` element: its kind (`category`, kScheduleKindTable) and its
// moment (year, month, day, hour, minute, second, each 0 when missing).
void ReadSchedule(const JobFileReader& reader, JobDefinition* job);

// The base name of the job's container and catalog files and of its status
// title. Edition 3: "File and Folder Backup" for every job. Edition 2: the
// root's `name`, so that each job has its own catalog files; a character
// that cannot stand in a file name (a path separator, a drive colon, a
// wildcard, a control character) becomes '_', so the name never leads a
// file out of its folder.
std::u16string JobBaseName(const JobFileReader& reader);

// "<base>_<run number>.KBF" and "<base>.CAL" into the definition.
void FormJobFileNames(std::u16string_view base_name, JobDefinition* job);

#endif  // KESTRUN_JOB_JOB_READING_H_
