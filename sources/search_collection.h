// The type search of a selected folder: every file below it whose extension
// passes the include-extension filter is added to the job's collected-file
// list, to be stored after the selected paths. Only fixed disks are searched,
// the job's skipped folders never, and folder links are not followed. Each
// folder's entries are taken in the search's order; its sub-folders are
// remembered and searched after its own search is closed, in the order found.
#ifndef KESTRUN_SOURCES_SEARCH_COLLECTION_H_
#define KESTRUN_SOURCES_SEARCH_COLLECTION_H_

#include <cstdint>
#include <string_view>

struct BackupJob;

// Collects below `path` (a folder or a single file). Reports the start of
// the collection (kind 0, code 11) for every folder it enters; a path that
// cannot be read is logged as "Open file error." and collects nothing, a
// folder that cannot be searched is passed over. 0, or 97 when the host
// cancels ("User Canceled." logged with 97).
int32_t CollectSearchFiles(const BackupJob& job, std::u16string_view path);

#endif  // KESTRUN_SOURCES_SEARCH_COLLECTION_H_
