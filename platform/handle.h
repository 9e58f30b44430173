// Kernel-object handles. Every HANDLE the layer hands out points at a live
// HandleObject that is registered in a process-wide table, so a stale or
// foreign value is recognised (ERROR_INVALID_HANDLE) instead of being
// dereferenced. CloseHandle unregisters and destroys the object.
//
// Other parts of the layer (files, searches, tokens) derive their objects from
// HandleObject and turn them into HANDLEs with RegisterHandle.
#ifndef KESTRUN_PLATFORM_HANDLE_H_
#define KESTRUN_PLATFORM_HANDLE_H_

#include <memory>

#include "platform/win_types.h"

class HandleObject {
 public:
  HandleObject() = default;
  HandleObject(const HandleObject&) = delete;
  HandleObject& operator=(const HandleObject&) = delete;
  virtual ~HandleObject() = default;
};

// Takes ownership of `object` and returns the HANDLE that names it.
HANDLE RegisterHandle(std::unique_ptr<HandleObject> object);

// The live object named by `handle` if it is of type T, else nullptr. The
// pointer stays valid until the handle is closed; handles belong to one
// thread at a time, as in Win32.
HandleObject* LookupHandle(HANDLE handle);
template <typename T>
T* LookupHandleAs(HANDLE handle) {
  return dynamic_cast<T*>(LookupHandle(handle));
}

// Unregisters and destroys the object. FALSE with ERROR_INVALID_HANDLE for
// null, INVALID_HANDLE_VALUE, a closed or an unknown handle.
BOOL CloseHandle(HANDLE handle);

#endif  // KESTRUN_PLATFORM_HANDLE_H_
