// Brennor, the disc file library: files inside the burning session that the
// disc engine (components/kilnor) holds open. Its calls share the disc
// engine's namespace. The declarations are exactly the calls the backup
// engine makes; targets/component_calls.h fixes what it passes.
//
// This build has no disc file library behind the calls yet: every call fails
// with ERROR_CALL_NOT_IMPLEMENTED (120) and no file is ever opened.
#ifndef KESTRUN_COMPONENTS_BRENNOR_BRENNOR_H_
#define KESTRUN_COMPONENTS_BRENNOR_BRENNOR_H_

#include <cstdint>

#include "platform/win_types.h"

namespace kilnor {

// Opens a file, named relative to the disc root, inside the open session.
// 0 on success.
int32_t CreateFileW(const char16_t* name, uint64_t size_hint, DWORD attributes, bool overwrite);

// Appends at most 65,536 bytes to the open file. 0 on success.
int32_t WriteFile(const void* data, DWORD length, DWORD* written, void* overlapped);

// Closes the open file under `final_name` (relative to the disc root), or
// under the name it was created with when `final_name` is null.
int32_t CloseFile(const char16_t* final_name);

}  // namespace kilnor

#endif  // KESTRUN_COMPONENTS_BRENNOR_BRENNOR_H_
