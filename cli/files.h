// File helpers of the host: whole-file reads and atomic replacement (those of
// base/file_io.h, with messages), folder making and lexical absolute paths.
//
// Failures return false with `error` set to one line naming the path and the
// system's reason; errno is left as the failing call set it.
#ifndef KESTRUN_CLI_FILES_H_
#define KESTRUN_CLI_FILES_H_

#include <sys/types.h>

#include <string>
#include <string_view>

namespace cli {

// Everything the file (or pipe) at `path` holds; see ReadFileBytes.
bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error);

// Replaces the file at `path` with `bytes`, which then has `mode`, as
// FileReplacement does: readers see the old file or the new one, never a part.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t mode,
                         std::string* error);

// Makes `path` and its missing parents; new folders get `mode`.
bool MakeFolders(const std::string& path, mode_t mode, std::string* error);

// The absolute form of `path`: relative to the current folder, with empty,
// "." and ".." components resolved lexically; never ends in '/' except "/".
std::string AbsolutePath(std::string_view path);

// True when `inner` is `outer` or lies below it (both absolute, lexical).
bool IsSameOrInside(std::string_view inner, std::string_view outer);

bool IsDirectory(const std::string& path);
bool Exists(const std::string& path);

// "path: reason" for the current errno.
std::string SystemError(const std::string& path);

}  // namespace cli

#endif  // KESTRUN_CLI_FILES_H_
