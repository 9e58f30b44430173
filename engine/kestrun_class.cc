// The exported class CKestrun: no state, and a copy assignment that copies
// nothing.
#include "include/kestrun.h"

CKestrun& CKestrun::operator=(const CKestrun&) { return *this; }
