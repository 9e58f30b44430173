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
// A row path is outside input (a catalog can be edited or forged). Refused
// rather than resolved: a path that is neither a drive-letter path whose
// drive is followed by a separator ("C:x\f.txt" is relative to a drive's
// current folder) nor a UNC path; one with a ".", ".." or empty-looking
// component, a NUL (every system call would cut the name there) or a device
// name in any component (IsPlainComponent).
//
// Besides the path as the log shows it, the target is split into the folder
// the writing starts from (the root, or the drive or share of the row path)
// and the part below it, which the confined resolver walks without following
// links (platform/confined_path.h).
#ifndef KESTRUN_RESTORE_TARGET_PATH_H_
#define KESTRUN_RESTORE_TARGET_PATH_H_

#include <string>
#include <string_view>

#include "include/kestrun.h"

// True when `row` is a mail store file.
bool IsMailStoreFile(const BKCatalogEntry& row);

struct TargetPlace {
  std::u16string path;      // the whole target path, for the log and the host
  std::u16string top;       // the folder the walk starts from, trusted as named
  std::u16string relative;  // the components below `top`; empty for a drive root
};

// The target of `row`, in `target`. False when the row path is refused (see
// above); `target` is then left empty.
bool FormTargetPath(std::u16string_view destination_root, const BKCatalogEntry& row,
                    TargetPlace* target);

// The place of a target this restore wrote, from its whole path as
// TargetPlace::path holds it after the conflict rule (which may have given
// the item a free name such as "a(1).txt"): the top FormTargetPath gives
// with the same root, and the part below it taken from the path itself, so
// that its last component is the name the item got. False when the path
// does not lie below the root or names no drive or share.
bool PlaceOfRestoredPath(std::u16string_view destination_root, std::u16string_view path,
                         TargetPlace* place);

// Where a mail store file is restored: the temp folder (ending in a
// backslash) followed by the part of the row path after its last backslash.
std::u16string MailStoreTempPath(std::u16string_view temp_folder, std::u16string_view row_path);

// The place a restored mail store is merged into: the root followed by the
// row path without its first two characters when a root is given, the row
// path otherwise.
std::u16string MailStoreDestination(std::u16string_view destination_root,
                                    std::u16string_view row_path);

// True when every component of `path` below its drive or share (separated
// by '\' or '/', empty ones apart) is plain (IsPlainComponent).
bool HasOnlyPlainComponents(std::u16string_view path);

#endif  // KESTRUN_RESTORE_TARGET_PATH_H_
