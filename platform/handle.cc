#include "platform/handle.h"

#include <mutex>
#include <unordered_map>

#include "platform/win_error.h"

namespace {

// Live handles and their objects. A mutex guards the table because handles
// of different jobs may be opened and closed on different threads.
struct HandleTable {
  std::mutex mutex;
  std::unordered_map<HANDLE, std::unique_ptr<HandleObject>> objects;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // never destroyed: usable at exit
  return *table;
}

bool IsNullHandle(HANDLE handle) { return handle == nullptr || handle == INVALID_HANDLE_VALUE; }

}  // namespace

HANDLE RegisterHandle(std::unique_ptr<HandleObject> object) {
  HANDLE handle = object.get();
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.objects.emplace(handle, std::move(object));
  return handle;
}

HandleObject* LookupHandle(HANDLE handle) {
  if (IsNullHandle(handle)) return nullptr;
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.objects.find(handle);
  return it == table.objects.end() ? nullptr : it->second.get();
}

BOOL CloseHandle(HANDLE handle) {
  std::unique_ptr<HandleObject> object;
  if (!IsNullHandle(handle)) {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.objects.find(handle);
    if (it != table.objects.end()) {
      object = std::move(it->second);
      table.objects.erase(it);
    }
  }
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object.reset();  // destroyed outside the lock: destructors may do I/O
  return TRUE;
}
