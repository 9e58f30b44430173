// Recording one entry of the selection: the file record (BKFileNode) that the
// data pump fills, the trailers write out and the catalog step turns into a
// row. Every record is appended to the set's record list, starts at the
// current end of the current piece's data area, and becomes the job's
// current record.
//
// Entry types: 100 file, 101 folder, 102 host entry. A folder record carries
// the folder's path both as its path and as its name.
#ifndef KESTRUN_SOURCES_ENTRY_RECORD_H_
#define KESTRUN_SOURCES_ENTRY_RECORD_H_

#include <cstdint>
#include <string_view>

#include "platform/attributes.h"
#include "platform/find.h"

struct BackupJob;

// Makes the record of the directory entry `find_data` with `path` and `type`:
// piece number and offset from the set being written, size from the two size
// halves, flags 1, and for a folder the path as its name. Reserves the
// record's file-index room in the space budget, appends it to the set's
// records, makes it the current record and counts it when its size is not 0.
// 0, or 1 when memory runs out (logged with the exception's text, code 1).
int32_t RecordEntry(const BackupJob& job, const WIN32_FIND_DATAW& find_data,
                    std::u16string_view path, uint32_t type);

// The same from the attribute data of GetFileAttributesExW; the entry's name
// is the whole path for a folder and the part after the last backslash for a
// file.
int32_t RecordEntryFromAttributes(const BackupJob& job, const WIN32_FILE_ATTRIBUTE_DATA& data,
                                  std::u16string_view path, uint32_t type);

#endif  // KESTRUN_SOURCES_ENTRY_RECORD_H_
