// Merging a restored mail store file back into the store it came from,
// through the mail store library (components/mailkeep).
//
// A mail store row is restored into the temp folder under the item's name;
// MergeRestoredStore lists every folder of that file (GetCatalog) and
// merges them into the store, which gains the messages it lacks and keeps
// everything it holds. Failures set the system-error flag and are logged
// with the Win32 last error (is_sys 1, job kind 1, level 3):
// "Initialize outlook backup error.", "Get catalog from pst failed." (the
// restored file is damaged or no store file) and "Synchronize pst failed."
// (the merge failed). The restored file is deleted in every case: the backup
// still holds it.
#ifndef KESTRUN_RESTORE_MAIL_HANDOFF_H_
#define KESTRUN_RESTORE_MAIL_HANDOFF_H_

#include <cstdint>
#include <string_view>

struct RestoreJob;

// 0 when the store file at `restored` was merged into the store at `store`,
// else the logged error.
int32_t MergeRestoredStore(const RestoreJob& job, std::u16string_view restored,
                           std::u16string_view store);

#endif  // KESTRUN_RESTORE_MAIL_HANDOFF_H_
