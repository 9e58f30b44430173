// What happens to an item whose target already exists, at the start of a
// file or folder:
//
//   mode 3:    a file is overwritten; a folder is opened as it is;
//   mode 1:    a file goes under the first free name; the folder row is
//              skipped;
//   mode 2:    a file goes under the first free name; the folder row is
//              skipped when the existing folder's last-write time equals the
//              row's modify time exactly, else the folder is opened as it is;
//   any other: a file goes under the first free name; a folder is opened as
//              it is.
#ifndef KESTRUN_RESTORE_CONFLICTS_H_
#define KESTRUN_RESTORE_CONFLICTS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "include/kestrun.h"

enum class ConflictOutcome {
  kRestore,  // restore to the (possibly renamed) target path
  kSkip,     // leave the existing item and skip the row
};

// Applies the rule of `mode` to `row` and its target `*target_path`, which is
// replaced by the first free name where the rule says so.
ConflictOutcome ApplyConflictRule(uint8_t mode, const BKCatalogEntry& row,
                                  std::u16string* target_path);

// The first of "<folder><name>(1)<extension>", "(2)", ... that does not
// exist, the extension being the name's part from its last dot on.
std::u16string FirstFreeName(std::u16string_view path);

#endif  // KESTRUN_RESTORE_CONFLICTS_H_
