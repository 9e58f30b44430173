// CheckFileType: whether a file is a container piece and which catalog
// belongs to it. Recognition is built with the restore side; until then the
// export answers every call with ERROR_CALL_NOT_IMPLEMENTED and writes
// nothing into the caller's buffers, so no host mistakes a file for a piece.
#include "include/kestrun.h"
#include "platform/win_error.h"

extern "C" KESTRUN_EXPORT int32_t CheckFileType(const char16_t* /*path*/,
                                                char16_t* /*catalog_path*/, int32_t* /*kind*/) {
  return static_cast<int32_t>(ERROR_CALL_NOT_IMPLEMENTED);
}
