// BackupRead and BackupWrite: a file or folder as one stream in the Windows
// backup format (backup_format.h), read from and written to an open handle.
//
// BackupRead produces, in this order: BACKUP_SECURITY_DATA (only with
// process_security) carrying owner and group; BACKUP_EA_DATA carrying mode
// bits, owner, group, the device numbers of a device node and every
// "user.*" extended attribute; BACKUP_DATA with the content of a regular
// file that is not empty. Folders, FIFOs, sockets and device nodes have no
// BACKUP_DATA. Parts may be split across calls at any byte. The content is
// read through ReadFile; a file that turns out shorter than it was when the
// stream began fails with ERROR_HANDLE_EOF.
//
// BackupWrite takes such a stream in pieces of any size. BACKUP_DATA (and
// BACKUP_SPARSE_BLOCK, as Windows writes sparse files) goes to the file
// through WriteFile; BACKUP_EA_DATA is kept and applied when the context is
// ended (the call with abort TRUE), after the data: "user.*" attributes,
// then owner and group when the calling thread is root, then the mode bits
// (permissions, setuid/setgid/sticky; never the file type). Security data is
// never applied, whatever process_security says: a restored item takes the
// security of its new place. Other stream kinds are passed over. Data
// streams of a folder handle are passed over.
//
// Both calls create their context on the first call (*context null) and
// free it on the call with abort TRUE, which also ends the stream; both
// consult the fault seam under their names with the handle's path.
#ifndef KESTRUN_PLATFORM_BACKUP_STREAM_H_
#define KESTRUN_PLATFORM_BACKUP_STREAM_H_

#include "platform/win_types.h"

// TRUE with `*read` bytes in the buffer; `*read` is 0 at the end.
BOOL BackupRead(HANDLE file, BYTE* buffer, DWORD to_read, DWORD* read, BOOL abort, BOOL process_security,
                void** context);

// TRUE with `*written` = `to_write` when the bytes were taken. A stream
// that cannot be parsed fails with ERROR_INVALID_DATA.
BOOL BackupWrite(HANDLE file, const BYTE* buffer, DWORD to_write, DWORD* written, BOOL abort,
                 BOOL process_security, void** context);

#endif  // KESTRUN_PLATFORM_BACKUP_STREAM_H_
