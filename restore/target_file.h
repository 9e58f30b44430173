// The steps on one open target that the job thread's sequential path and a
// restore worker (parallel_files.h) both take, so that a file finished on
// either comes out the same: writing decoded bytes in chunks, closing it with
// its row's times, and moving its temporary copy onto its name. None of them
// reports; the caller does, in its own way.
#ifndef KESTRUN_RESTORE_TARGET_FILE_H_
#define KESTRUN_RESTORE_TARGET_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "include/kestrun.h"
#include "platform/confined_path.h"
#include "platform/win_types.h"
#include "system/backup_file.h"

// Writes decoded bytes through the target's restore stream in writes of at
// most kRestoreChunkSize. 0, or the Win32 error (ERROR_WRITE_FAULT when the
// write left none).
int32_t WriteInChunks(CBackupFile& target, const uint8_t* data, size_t length);

// Gives the target the row's times and closes it. ERROR_SUCCESS, or the
// error of a link, FIFO or device node that could not be made at the close
// (CBackupFile::EndError).
DWORD CloseWithRowTimes(CBackupFile& target, const BKCatalogEntry& row);

// Moves a finished file's temporary copy `partial` onto `leaf` in the
// place's folder (replacing what stands there when `replaces`). On failure
// the copy is removed and the error returned.
DWORD MoveCopyOntoName(const ConfinedPlace& place, std::string_view partial, std::string_view leaf,
                       bool replaces);

#endif  // KESTRUN_RESTORE_TARGET_FILE_H_
