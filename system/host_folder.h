// The folder of the host program, where the job files, the job log and the
// settings file live.
#ifndef KESTRUN_SYSTEM_HOST_FOLDER_H_
#define KESTRUN_SYSTEM_HOST_FOLDER_H_

#include <cstdint>

// Writes the host program's file name (not this library's) into `buffer` of
// `size` units and cuts it at its last backslash, which becomes the
// terminator, leaving the folder. Returns the index of that backslash; 0 when
// the name cannot be read (the buffer then holds an empty text); -1 when the
// name holds no backslash (the buffer then holds the whole name).
int32_t GetHostFolder(char16_t* buffer, uint32_t size);

#endif  // KESTRUN_SYSTEM_HOST_FOLDER_H_
