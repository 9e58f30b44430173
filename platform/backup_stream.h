// BackupRead and BackupWrite: a file or folder as one stream in the Windows
// backup format (backup_format.h), read from and written to an open handle.
//
// BackupRead produces, in this order: BACKUP_SECURITY_DATA (only with
// process_security) carrying owner and group; BACKUP_EA_DATA carrying mode
// bits (with the file type), owner, group, the device numbers of a device
// node and every "user.*" extended attribute; then the content: for a
// regular file that is not empty one BACKUP_DATA part, or, when the file
// has holes, its stretches of data as BACKUP_SPARSE_BLOCK parts, so holes
// cost nothing; for a handle on a symbolic link itself
// (FILE_FLAG_OPEN_REPARSE_POINT) a BACKUP_REPARSE_DATA part with the link's
// target. Folders, FIFOs, sockets and device nodes have no content. Parts
// may be split across calls at any byte. The content is read through
// ReadFile; a file that turns out shorter than it was when the stream began
// fails with ERROR_HANDLE_EOF.
//
// BackupWrite takes such a stream in pieces of any size, written to a
// handle opened on a new empty file (or a folder). BACKUP_DATA goes to the
// file through WriteFile; each BACKUP_SPARSE_BLOCK goes to its offset,
// leaving holes between, and extends the file to its end. An EA part whose
// mode is a FIFO's or a device's, and a reparse part with a link, replace
// the empty file by that FIFO, device node or link as soon as they arrive,
// and the handle moves onto it; a device node needs root
// (ERROR_PRIVILEGE_NOT_HELD), and an entry that cannot be made leaves no
// empty file behind. That failure does not stop the stream: it is the
// result of the call that ends the context. BACKUP_EA_DATA is applied when
// the context is ended (the call with abort TRUE), after the data: "user.*"
// attributes, then owner and group when the calling thread is root, then
// the mode bits (permissions, setuid/setgid/sticky; never the file type);
// on a link only owner and group, never following it. Security data is
// never applied, whatever process_security says: a restored item takes the
// security of its new place. Other stream kinds and reparse tags are passed
// over. Data streams of a folder handle are passed over.
//
// Both calls create their context on the first call (*context null) and
// free it on the call with abort TRUE, which also ends the stream; both
// consult the fault seam under their names with the handle's path.
#ifndef KESTRUN_PLATFORM_BACKUP_STREAM_H_
#define KESTRUN_PLATFORM_BACKUP_STREAM_H_

#include <string>

#include "platform/win_types.h"

// TRUE with `*read` bytes in the buffer; `*read` is 0 at the end.
BOOL BackupRead(HANDLE file, BYTE* buffer, DWORD to_read, DWORD* read, BOOL abort, BOOL process_security,
                void** context);

// TRUE with `*written` = `to_write` when the bytes were taken. A stream
// that cannot be parsed fails with ERROR_INVALID_DATA.
BOOL BackupWrite(HANDLE file, const BYTE* buffer, DWORD to_write, DWORD* written, BOOL abort,
                 BOOL process_security, void** context);

// The engine path of the item stored first, when the stream written so far
// through `context` (of BackupWrite) is a second name of that item
// (IO_REPARSE_TAG_KESTRUN_HARDLINK); empty otherwise.
std::u16string BackupWriteHardLinkSource(const void* context);

#endif  // KESTRUN_PLATFORM_BACKUP_STREAM_H_
