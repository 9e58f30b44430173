// The job module's operations on the engine object: the same steps as
// job_reading.h, job_file_update.h and search_types.h, with the engine's job
// file path, destination folder, job definition (m_Job) and job log.
#ifndef KESTRUN_ENGINE_JOB_STEPS_H_
#define KESTRUN_ENGINE_JOB_STEPS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "job/job_file_reader.h"
#include "job/job_log_sink.h"
#include "job/job_reading.h"

class CJobEngine;

// Rows written to the engine's job log.
JobLogSink LogSinkFor(CJobEngine& engine);

// The host folder in drive-letter form; empty when it cannot be had.
std::u16string HostFolderText();

// "<host folder>\Jobs\<job id>.xml".
std::u16string JobFilePathFor(std::u16string_view host_folder, int32_t job_id);

// Edition 2's place: "<all-users folder>\Vaultline\jobs\<job id>.xml".
std::u16string AllUsersJobFilePathFor(std::u16string_view all_users_folder, int32_t job_id);

// Loads engine.m_Job.m_strJobFilePath. 0, or 8201 after the row
// (0, reader result, 0, 3, job file path).
int32_t LoadJobFile(CJobEngine& engine, JobFileReader& reader);

// ReadJobOptions into engine.m_Job.
int32_t ReadJobOptions(CJobEngine& engine, JobFileReader& reader);

// ReadJobSources into engine.m_Job, with the host folder's settings file.
int32_t ReadJobSources(CJobEngine& engine, const JobFileReader& reader,
                       const HostReadingSteps& steps);

// ReadDestination into engine.m_Job and engine.m_Job.m_strDestinationFolder, and
// the target kind of the media type (TargetKindForMediaType).
void ReadDestination(CJobEngine& engine, const JobFileReader& reader,
                     const std::function<void(const std::u16string& folder)>& make_folder);

// PrepareKnownLocations and AddSearchType on engine.m_Job.
void PrepareKnownLocations(CJobEngine& engine);
int32_t AddSearchType(CJobEngine& engine, std::u16string_view type_name);

// The write-back of engine.m_Job.m_nRunNumber into engine.m_Job.m_strJobFilePath,
// with SwitchIdentity around the second save attempt. 0, 8201 or 8203.
int32_t UpdateBackupCount(CJobEngine& engine);

#endif  // KESTRUN_ENGINE_JOB_STEPS_H_
