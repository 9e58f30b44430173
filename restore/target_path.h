// Where a restored item goes.
//
// With a destination root, the row path goes below the root: a UNC row path
// (\\srv\s\y.txt) without its first backslash, any other without its drive
// letter and colon; without a root, an item goes back to its row path. In
// both cases doubled backslashes become single ones, except the two that
// begin a UNC path (the root's, or the row path's when it is the target).
//
// A mail store file goes into the temp folder under its own name, from where
// it is merged into its store (mail_handoff.h).
//
// A row path is outside input (a catalog can be edited or forged): one with a
// "." or ".." component would make the target leave the place it is meant
// for, and one that is neither a drive-letter nor a UNC path has no place of
// its own, so both are refused rather than resolved.
#ifndef KESTRUN_RESTORE_TARGET_PATH_H_
#define KESTRUN_RESTORE_TARGET_PATH_H_

#include <string>
#include <string_view>

#include "include/kestrun.h"

// True when `row` is a mail store file.
bool IsMailStoreFile(const BKCatalogEntry& row);

// The target path of `row`, in `target`. False when the row path is refused
// (see above); `target` is then left empty.
bool FormTargetPath(std::u16string_view destination_root, const BKCatalogEntry& row,
                    std::u16string* target);

// Where a mail store file is restored: the temp folder (ending in a
// backslash) followed by the part of the row path after its last backslash.
std::u16string MailStoreTempPath(std::u16string_view temp_folder, std::u16string_view row_path);

// The place a restored mail store is merged into: the root followed by the
// row path without its first two characters when a root is given, the row
// path otherwise.
std::u16string MailStoreDestination(std::u16string_view destination_root,
                                    std::u16string_view row_path);

// True when a component of `path` (separated by '\' or '/') is "." or "..".
bool HasDotComponent(std::u16string_view path);

#endif  // KESTRUN_RESTORE_TARGET_PATH_H_
