// The edition this copy of the library is: 3, the current one, or 2, the
// earlier build that keeps its job files in the all-users folder, names its
// files after the job, decides full, incremental and period sets from the
// job's schedule and prunes the sets a period retires (doc/edition-2.md).
//
// The edition is fixed when the library is linked: this header's one unit is
// compiled once per edition (the compile definition KESTRUN_EDITION), and
// each library links its own copy. Nothing a caller does at run time can
// change it. Every other unit is shared by both editions and asks here where
// they differ.
#ifndef KESTRUN_BASE_EDITION_H_
#define KESTRUN_BASE_EDITION_H_

#include <cstdint>

namespace edition {

// 2 or 3.
int32_t Number();

inline bool IsEdition2() { return Number() == 2; }

// The catalog's version row: major_version and beta_minor_version.
int32_t CatalogMajorVersion();
int32_t CatalogBetaMinorVersion();

// The two constant bytes of a set block.
uint8_t SetBlockFixedByte();
uint8_t SetBlockFixedByteAgain();

// The tray program whose process lends the desktop user's token.
const char16_t* TrayProgramName();

}  // namespace edition

#endif  // KESTRUN_BASE_EDITION_H_
