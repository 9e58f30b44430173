// What happens to an item whose target already exists, at the start of a
// file or folder. What stands at the target is looked at without following
// a link, and a link counts as an existing item like any other:
//
//   mode 3:    a file replaces whatever entry stands there (a file, a hard
//              link, a symbolic link, a FIFO), never what it points at; a
//              folder is opened as it is, and a folder row whose target is
//              not a folder replaces that entry;
//   mode 1:    a file goes under the first free name; the folder row is
//              skipped;
//   mode 2:    a file goes under the first free name; the folder row is
//              skipped when the existing folder's last-write time equals the
//              row's modify time exactly, else the folder is opened as it is;
//   any other: a file goes under the first free name; a folder is opened as
//              it is.
//
// Kinds that clash are a conflict of their own: a file row whose target is
// a folder is refused in every mode (a folder with its contents is never
// replaced by a file), and a folder row whose target is anything but a
// folder is refused in every mode but 3. A refused row is reported; the
// existing item keeps its content, owner, mode and times.
#ifndef KESTRUN_RESTORE_CONFLICTS_H_
#define KESTRUN_RESTORE_CONFLICTS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "include/kestrun.h"
#include "platform/confined_path.h"

enum class ConflictOutcome {
  kRestore,  // restore under target->leaf
  kSkip,     // leave the existing item and skip the row
  kRefuse,   // the kinds clash: leave the existing item, report the row
};

// The name an item is restored under, in the folder of its ConfinedPlace.
struct ConflictTarget {
  std::string leaf;     // Linux name in the place's folder
  std::u16string path;  // the whole target path as the log shows it
  bool replace = false; // an existing entry at `leaf` is replaced
  DWORD error = 0;      // kRefuse: the code reported with the row
};

// Applies the rule of `mode` to `row` whose target is `target->leaf` in the
// folder of `place`; the leaf and path become the first free name where the
// rule says so.
ConflictOutcome ApplyConflictRule(uint8_t mode, const BKCatalogEntry& row, const ConfinedPlace& place,
                                  ConflictTarget* target);

// The first of "<name>(1)<extension>", "(2)", ... that nothing stands at in
// the folder of `place`, the extension being the name's part from its last
// dot on. The Linux name goes to `*leaf`, and `*path` (the whole path, whose
// last component is the name) is changed to match. False when no free name
// is found among the first 65,535.
bool TakeFirstFreeName(const ConfinedPlace& place, std::string* leaf, std::u16string* path);

#endif  // KESTRUN_RESTORE_CONFLICTS_H_
