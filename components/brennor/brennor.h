// Brennor, the disc file library: files inside the burning session that the
// disc engine (components/kilnor) holds open. Its calls share the disc
// engine's namespace. The declarations are exactly the calls the backup
// engine makes; targets/component_calls.h fixes what it passes.
//
// One file is open at a time. Its bytes are staged beside the session and
// the file joins the disc image when it is closed (kilnor's
// burning_session.h says how names, room and attributes are handled).
// Without an open session every call fails with ERROR_NOT_READY.
#ifndef KESTRUN_COMPONENTS_BRENNOR_BRENNOR_H_
#define KESTRUN_COMPONENTS_BRENNOR_BRENNOR_H_

#include <cstdint>

#include "platform/win_types.h"

namespace kilnor {

// The most bytes one WriteFile call takes.
constexpr DWORD kMaxDiscWriteBytes = 0x10000;

// Opens a file, named relative to the disc root ('\' between folders),
// inside the open session. `size_hint` and `attributes` are not used;
// without `overwrite` an existing name gives ERROR_FILE_EXISTS. 0 on
// success; ERROR_BUSY while another file is open.
int32_t CreateFileW(const char16_t* name, uint64_t size_hint, DWORD attributes, bool overwrite);

// Appends at most kMaxDiscWriteBytes bytes to the open file (more is
// ERROR_INVALID_PARAMETER). 0 on success; ERROR_DISK_FULL when the disc has
// no room for them.
int32_t WriteFile(const void* data, DWORD length, DWORD* written, void* overlapped);

// Closes the open file under `final_name` (relative to the disc root),
// replacing a file of that name, or under the name it was created with when
// `final_name` is null. 0 on success.
int32_t CloseFile(const char16_t* final_name);

}  // namespace kilnor

#endif  // KESTRUN_COMPONENTS_BRENNOR_BRENNOR_H_
