// The backup's mail steps, on the mail store library (components/mailkeep).
//
// ExportMailItem copies the chosen folders of one mail item's store into the
// temporary store file "temp_outlook.pst" in the job's temp folder; the
// driver then stores that file under the store's own path (BackupFileAs).
// CollectMailAutomatically has the library copy the account's system
// mailbox into the destination folder; nothing of it enters the set.
//
// Each step brackets its work with the library's Init and Term. Failures set
// the system-error flag and are logged with the Win32 last error (is_sys 1,
// job kind 1, level 3): "Initialize outlook backup error." when the library
// cannot start, "Backup pst file failed." when the export or the collection
// fails; the code returned is that error.
#ifndef KESTRUN_SOURCES_MAIL_EXPORT_H_
#define KESTRUN_SOURCES_MAIL_EXPORT_H_

#include <cstdint>
#include <string>

#include "job/job_definition.h"

struct BackupJob;

// The temporary store file's name in the temp folder.
inline constexpr const char16_t* kTemporaryStoreName = u"temp_outlook.pst";

// 0 with `*temporary_path` naming the exported store file, or the logged
// error.
int32_t ExportMailItem(const BackupJob& job, const JobMailItem& item, std::u16string* temporary_path);

// 0, or the logged error. Does nothing unless the job asks for collection.
int32_t CollectMailAutomatically(const BackupJob& job);

#endif  // KESTRUN_SOURCES_MAIL_EXPORT_H_
