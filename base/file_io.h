// Whole-file reads and atomic replacement of files on Linux paths.
//
// Failures are reported as the errno value of the call that failed (0 for
// success); errno itself is left as that call set it.
#ifndef KESTRUN_BASE_FILE_IO_H_
#define KESTRUN_BASE_FILE_IO_H_

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Reads everything the file at `path` holds, from a regular file as from a
// pipe or a terminal. Opening never waits for a writer (a named pipe that
// has none reads as empty); reading waits for what a writer sends. EISDIR
// for a folder.
int ReadFileBytes(const std::string& path, std::string* bytes);

// Reads the regular file at `path`, never blocking on anything else: EACCES
// for something that is not a regular file (it is opened non-blocking and
// not read), EFBIG when it holds more than `limit` bytes. `bytes` is empty
// after a failure.
int ReadRegularFileBytes(const std::string& path, size_t limit, std::string* bytes);

// Replaces a file as a whole, so that readers see the old file or the new
// one, never a part: the bytes go to a temporary file in the same folder,
// which is synced and then renamed over the file (over the file it leads to,
// when the path is a symbolic link). A replacement that is not committed
// removes its temporary file when it goes away and leaves the file as it was.
//
//   FileReplacement replacement(path, std::nullopt);
//   if (int error = replacement.Write(bytes)) return error;
//   return replacement.Commit();
class FileReplacement {
 public:
  // With `mode` the new file gets that mode; without, the mode of the file
  // it replaces (0600 when there is none). A privileged caller also gives it
  // the owner of the file it replaces.
  FileReplacement(const std::string& path, std::optional<mode_t> mode);
  ~FileReplacement();

  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // The name of the temporary file; until Write has made it, the template
  // it is made from (ending in "XXXXXX").
  const std::string& temporary_path() const { return temporary_; }

  // Makes the temporary file and writes, syncs and closes it. Call once.
  int Write(std::string_view bytes);

  // Renames the written temporary file over the file and syncs the folder
  // (a failure of that last sync changes nothing and is not reported).
  int Commit();

 private:
  std::string target_;     // the file replaced: the path, or where its link leads
  std::string folder_;
  std::string temporary_;
  std::optional<mode_t> mode_;
  bool made_ = false;
};

#endif  // KESTRUN_BASE_FILE_IO_H_
