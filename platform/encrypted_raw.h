// The raw encrypted-file interface. Linux has no EFS; a file counts as
// encrypted when it carries the extended attribute kEncryptedFileMarker
// (attributes.h). As on Windows, its raw stream is the file sealed for the
// account that exports it, so it is never plaintext inside a backup:
//
//   the 8 bytes "KSTRAW02", then sealed chunks, each a u32 length (little
//   endian, at most kMaxSealedChunkBytes) and a CryptProtectData blob
//   (data_protection.h) of: a u64 chunk index (0, 1, ...), a u8 that is 1
//   in the last chunk, and up to kRawChunkBytes of the file as BackupRead
//   makes it without security data (backup_stream.h): its EA part (mode,
//   owner, group, the "user.*" attributes, the marker among them) and its
//   content.
//
// Import unseals the chunks in order and turns the stream back into the
// same file (owner and group only when the thread is root). A chunk that
// does not unseal (another account's key, damage), comes out of order or
// after the last, or a stream that ends before its last chunk fails the
// import with ERROR_INVALID_DATA. Streams of the earlier unsealed framing,
// "KSTRAW01" followed directly by the BackupRead stream, import as before. A
// stream in neither framing - one made by Windows - is written out verbatim
// as the file's content, so nothing is lost; into a folder such a stream
// cannot go and is dropped.
//
// Every call returns a Win32 code (ERROR_SUCCESS on success), as Win32 does.
#ifndef KESTRUN_PLATFORM_ENCRYPTED_RAW_H_
#define KESTRUN_PLATFORM_ENCRYPTED_RAW_H_

#include <string_view>

#include "platform/win_types.h"

constexpr ULONG CREATE_FOR_IMPORT = 1;
constexpr ULONG CREATE_FOR_DIR = 2;
constexpr ULONG OVERWRITE_HIDDEN = 4;

inline constexpr std::string_view kRawStreamMagic = "KSTRAW02";
inline constexpr std::string_view kPlainRawStreamMagic = "KSTRAW01";
// Plain bytes sealed in one chunk, and the largest sealed chunk import takes.
constexpr size_t kRawChunkBytes = 65536;
constexpr size_t kMaxSealedChunkBytes = kRawChunkBytes + 1024;

// The callbacks: export gets every chunk and returns 0 to go on or an error
// to stop; import fills `data` up to `*length` bytes and sets `*length`,
// 0 ending the import.
typedef DWORD (*PFE_EXPORT_FUNC)(BYTE* data, void* callback_context, ULONG length);
typedef DWORD (*PFE_IMPORT_FUNC)(BYTE* data, void* callback_context, ULONG* length);

// Flags 0: open an existing file or folder for export. CREATE_FOR_IMPORT:
// create (or truncate) a file for import; with CREATE_FOR_DIR, create a
// folder (an existing one is used). ERROR_PATH_NOT_FOUND when the parent is
// missing. Consults the fault seam under its name.
DWORD OpenEncryptedFileRawW(LPCWSTR file_name, ULONG flags, void** context);

// An import into a file or folder already open for writing (a restore opens
// it through the confined resolver, confined_leaf.h). The context takes
// `handle` and closes it with CloseEncryptedFileRaw, also on failure.
DWORD OpenEncryptedFileRawForImport(HANDLE handle, bool directory, void** context);

// Runs the export to its end, or to the callback's first error, which is
// returned.
DWORD ReadEncryptedFileRaw(PFE_EXPORT_FUNC export_callback, void* callback_context, void* context);

// Runs the import until the callback gives length 0 (or an error, which is
// returned), then applies what the stream says about the file.
DWORD WriteEncryptedFileRaw(PFE_IMPORT_FUNC import_callback, void* callback_context, void* context);

void CloseEncryptedFileRaw(void* context);

#endif  // KESTRUN_PLATFORM_ENCRYPTED_RAW_H_
