// Counting the work of a selection in advance, for the progress display:
// entries and bytes below a selected path, without opening any file. Folders
// are taken breadth-first; folder links are counted as entries and not
// entered.
#ifndef KESTRUN_SOURCES_PRE_SCAN_H_
#define KESTRUN_SOURCES_PRE_SCAN_H_

#include <cstdint>
#include <string_view>

struct BackupJob;

// Adds the entries and bytes below `path` (a folder or a single file) to
// `entries` and `bytes`. Unless `keep_collected` is true, every file counted
// is also taken out of the job's collected-file list, so that a file below a
// selected folder that a type search also found is stored once, by the
// folder walk. Reports kind 0, code 4 at the start and for every entry.
// 0 (also when the path cannot be read: "Open file error." is logged), or
// the host's non-zero answer ("User Canceled." logged with it).
int32_t PreScanSelection(const BackupJob& job, std::u16string_view path, uint64_t& entries,
                         uint64_t& bytes, bool keep_collected);

#endif  // KESTRUN_SOURCES_PRE_SCAN_H_
