// The length check at a file's last portion: the content written into its
// temporary copy is as long as the catalog row says.
//
// Only a plain file is measured: a folder, a link, a FIFO or device node
// (the target then is no longer a regular file), a second name of a hard
// link, a raw encrypted-file import and a mail store, restored to be merged,
// hold no content of the row's size. A file with holes is measured by its
// length, holes included, as its row is. More bytes than the row says is a
// file that grew between the folder listing and its read: every byte stored
// is there. Fewer is damage.
#ifndef KESTRUN_RESTORE_CONTENT_LENGTH_H_
#define KESTRUN_RESTORE_CONTENT_LENGTH_H_

#include "include/kestrun.h"
#include "system/backup_file.h"

// `target` is the open target written for `row`; `temporary_copy` tells
// whether it is a file's temporary copy (a folder or an item opened in place
// is not measured).
bool ContentLengthAgrees(const CBackupFile& target, bool temporary_copy, const BKCatalogEntry& row);

#endif  // KESTRUN_RESTORE_CONTENT_LENGTH_H_
