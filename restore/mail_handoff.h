// Handing a restored mail store file to the mail store library, which merges
// its folders back into the store it came from.
//
// This build links no mail store library: the hand-off fails as the
// library's start would ("Initialize outlook backup error." with
// ERROR_CALL_NOT_IMPLEMENTED, system-error flag set, level 3), and the
// restored file, then the only copy of the store's data, is kept where it was
// restored.
#ifndef KESTRUN_RESTORE_MAIL_HANDOFF_H_
#define KESTRUN_RESTORE_MAIL_HANDOFF_H_

#include <cstdint>
#include <string_view>

struct RestoreJob;

// 0 when the store at `restored` was merged into `store`, else the logged
// error.
int32_t MergeRestoredStore(const RestoreJob& job, std::u16string_view restored,
                           std::u16string_view store);

#endif  // KESTRUN_RESTORE_MAIL_HANDOFF_H_
