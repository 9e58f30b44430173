// The last look before a set counts as stored: what this run wrote must be
// on the destination, on its device, at the path the catalog will name.
// A destination that went away while the job ran (a lazily unmounted file
// system keeps taking writes through open handles) otherwise passes for a
// stored set whose catalog lists pieces that are not there.
#ifndef KESTRUN_TARGETS_STORED_SET_CHECK_H_
#define KESTRUN_TARGETS_STORED_SET_CHECK_H_

#include <cstdint>
#include <string>

struct TargetJob;

// Every local piece this run closed (TargetState::m_WrittenPieces, flushed
// when closed) is a file at its path with the size written. 0; or, for the
// first that is not, its Win32 error (ERROR_WRITE_FAULT for a wrong size)
// after logging (1, code, 0, 3, "A piece is not on the destination as it was
// written.") and (1, code, 0, 3, the path), with the system-error flag set.
int32_t CheckWrittenPieces(const TargetJob& job);

// Flushes the file at `path` (a catalog copy) to its device and checks that
// it has `size` bytes. 0, or the Win32 error (ERROR_WRITE_FAULT for a wrong
// size).
int32_t FlushAndCheckFile(const std::u16string& path, uint64_t size);

#endif  // KESTRUN_TARGETS_STORED_SET_CHECK_H_
