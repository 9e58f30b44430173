// Recognising backup files: whether a file the user points at is a container
// piece (".kbf") with a catalog beside it, and which catalog that is.
//
// CheckFileType (path, catalog path buffer, kind) is the export declared in
// include/kestrun.h. For a container it lists the container's folder and
// tests each file there in the order the listing gives: a ".cal" or ".cat"
// file that opens as a catalog and holds a visible piece row (not state 5)
// whose path ends in "\<the container's name>" (ASCII case folded) is the
// container's catalog. Kind 0 for a ".cal" catalog, 1 for a ".cat" one, and 3
// for everything else: a catalog file itself, a container without a catalog
// beside it, any other file. The buffer (260 units) receives each candidate
// path tried, so after a failed search it holds the last one; candidates
// whose path would not fit in 259 units are passed over, neither written nor
// tested, and so are paths whose drive, folder, name or extension is longer
// than 259 units. The result is 1 when path or buffer is null (kind not
// written), 0 otherwise; nothing is logged.
#ifndef KESTRUN_CATALOG_BACKUP_FILE_RECOGNITION_H_
#define KESTRUN_CATALOG_BACKUP_FILE_RECOGNITION_H_

#include "include/kestrun.h"

// Units of the caller's catalog path buffer.
inline constexpr size_t kCatalogPathBufferUnits = 260;

#endif  // KESTRUN_CATALOG_BACKUP_FILE_RECOGNITION_H_
