// Store files: a POSIX tar archive (written and read with libarchive) of
// chosen folders of a mail store, in the store's own layout.
//
// Entries, in this order (doc/mail-stores.md):
//   "manifest"  UTF-8 lines: "kestrun-mail-store 1", "layout <name>", then
//               one "folder <category> <place> <name>" per folder, place and
//               name with bytes up to 0x20, '%' and 0x7F written as %XX.
//   "store/..." the messages: for a Maildir "store/[<place>/]cur|new/<file>",
//               one entry per message file; for an mbox tree
//               "store/<place>", for a single mbox file "store/mbox", the
//               whole mbox file.
//   "end"       empty; a file cut short at an entry boundary lacks it.
// A store file is outside input when it is merged back: every place is
// checked to stay inside the store, and any entry that is not one of the
// above makes the file damaged (ERROR_INVALID_DATA).
#ifndef KESTRUN_COMPONENTS_MAILKEEP_STORE_FILE_H_
#define KESTRUN_COMPONENTS_MAILKEEP_STORE_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "components/mailkeep/mail_store.h"

namespace mailkeep {

// True when `path` is a regular file that is not an mbox file, so can only
// be a store file.
bool LooksLikeStoreFile(const std::string& path);

// Writes the folders `chosen` (indexes into store.folders) of `store` into a
// new store file at `target` (replacing one left there). Maildir messages
// are read as they are found (moved messages are looked for again), mbox
// files under their locks. 0 or the Win32 error; no partial file is left.
uint32_t WriteStoreFile(const MailStore& store, const std::vector<size_t>& chosen,
                        const std::string& target);

// Reads the store file at `path` through: its layout and folders. 0 or
// ERROR_INVALID_DATA for a damaged file, the system's error for one that
// cannot be read.
uint32_t ReadStoreFileFolders(const std::string& path, Layout* layout, std::vector<MailFolder>* folders);

// Merges the folders `choices` select from the store file at `path` into the
// store at `target` (made in the file's layout when missing). Messages the
// target folder holds already are passed over; nothing there is changed or
// removed. 0, ERROR_PATH_NOT_FOUND for a choice that selects no folder,
// ERROR_NOT_SUPPORTED when the target is a store of another layout,
// ERROR_INVALID_DATA for a damaged file, or the system's error.
uint32_t MergeStoreFile(const std::string& path, const std::vector<FolderChoice>& choices,
                        const std::string& target);

}  // namespace mailkeep

#endif  // KESTRUN_COMPONENTS_MAILKEEP_STORE_FILE_H_
