// Compiled once per edition, with KESTRUN_EDITION 2 or 3 (see edition.h).
#include "base/edition.h"

#if !defined(KESTRUN_EDITION) || (KESTRUN_EDITION != 2 && KESTRUN_EDITION != 3)
#error "KESTRUN_EDITION must be 2 or 3"
#endif

namespace edition {

// The header's IsEdition2() rests on this value. Both branches below must define the same
// functions, because shared callers are written once for the two editions and a name absent from
// one branch would leave that edition's library with an unresolved symbol.
int32_t Number() { return KESTRUN_EDITION; }

#if KESTRUN_EDITION == 2
int32_t CatalogMajorVersion() { return 2; }
int32_t CatalogBetaMinorVersion() { return 39; }
uint8_t SetBlockFixedByte() { return 8; }
uint8_t SetBlockFixedByteAgain() { return 9; }
const char16_t* TrayProgramName() { return u"DeskTray.EXE"; }
#else
int32_t CatalogMajorVersion() { return 3; }
int32_t CatalogBetaMinorVersion() { return 105; }
uint8_t SetBlockFixedByte() { return 7; }
uint8_t SetBlockFixedByteAgain() { return 7; }
const char16_t* TrayProgramName() { return u"TrayKeep.exe"; }
#endif

}  // namespace edition
