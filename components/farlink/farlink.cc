#include "components/farlink/farlink.h"

#include <initializer_list>

#include "platform/win_error.h"

namespace {

BOOL NotAvailable() {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return FALSE;
}

}  // namespace

BOOL AgentInit() { return NotAvailable(); }

AGENT_SESSION AgentLogonW(const char16_t*, uint16_t, const char16_t*, const char16_t*) {
  NotAvailable();
  return 0;
}

AGENT_HANDLE AgentCreateFileW(AGENT_SESSION, const char16_t*, DWORD, DWORD, DWORD, DWORD) {
  NotAvailable();
  return 0;
}

BOOL AgentWriteFile(AGENT_HANDLE, const void*, DWORD, DWORD* written) {
  if (written != nullptr) *written = 0;
  return NotAvailable();
}

BOOL AgentReadFile(AGENT_HANDLE, void*, DWORD, DWORD* read) {
  if (read != nullptr) *read = 0;
  return NotAvailable();
}

BOOL AgentSetFilePointerEx(AGENT_HANDLE, DWORD, LONG, LARGE_INTEGER*, DWORD) {
  return NotAvailable();
}

BOOL AgentCloseHandle(AGENT_SESSION, AGENT_HANDLE) { return NotAvailable(); }

BOOL AgentMoveFile(AGENT_SESSION, const char16_t*, const char16_t*) { return NotAvailable(); }

BOOL AgentGetDiskFreeSpace(AGENT_SESSION, const char16_t*, DWORD* sectors_per_cluster,
                           DWORD* bytes_per_sector, DWORD* free_clusters, DWORD* total_clusters) {
  for (DWORD* out : {sectors_per_cluster, bytes_per_sector, free_clusters, total_clusters}) {
    if (out != nullptr) *out = 0;
  }
  return NotAvailable();
}

BOOL AgentRemovePath(AGENT_SESSION, const char16_t*) { return NotAvailable(); }

BOOL AgentLogoff(AGENT_SESSION) { return NotAvailable(); }

BOOL AgentFini() { return NotAvailable(); }
