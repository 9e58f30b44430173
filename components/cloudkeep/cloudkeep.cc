#include "components/cloudkeep/cloudkeep.h"

#include "platform/win_error.h"

int32_t CreateS3FileObject(S3FileObject** object) {
  if (object != nullptr) *object = nullptr;
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return static_cast<int32_t>(ERROR_CALL_NOT_IMPLEMENTED);
}

void DestroyS3FileObject(S3FileObject** object) {
  if (object == nullptr) return;
  delete *object;
  *object = nullptr;
}

int32_t DeleteS3File(const char16_t*) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return static_cast<int32_t>(ERROR_CALL_NOT_IMPLEMENTED);
}
