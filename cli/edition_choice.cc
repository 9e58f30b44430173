/*
 * Finds out which copy of libKestrun.so this process has loaded and, when it is not the wanted
 * edition, restarts the program so that the loader picks the other copy. The edition is told by
 * the name of the folder the library lies in. Two environment variables carry over the restart:
 * the search path that selects the copy, and a mark that stops a second restart.
 */
#include "cli/edition_choice.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "include/kestrun.h"

namespace cli {
namespace {

constexpr char kEdition2Folder[] = "edition2";
// Set across the second start, so a library that still is not the asked
// edition is reported instead of starting again and again.
constexpr char kRestartedVariable[] = "KESTRUN_EDITION_RESTARTED";

std::string LoadedLibraryPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&StartFileBackup), &info) == 0 || info.dli_fname == nullptr) {
    return std::string();
  }
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved) == nullptr) return info.dli_fname;
  return resolved;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int LoadedEdition() {
  // "/opt/k/edition2/libKestrun.so" gives "edition2" and so 2; an unknown path ends up as "." and
  // gives 3.
  return NameOf(FolderOf(LoadedLibraryPath())) == kEdition2Folder ? 2 : 3;
}

bool RunWithEdition(int edition, char** argv, std::string* error) {
  if (LoadedEdition() == edition) return true;
  const std::string library = LoadedLibraryPath();
  if (library.empty()) {
    *error = "cannot tell where libKestrun.so was loaded from";
    return false;
  }
  if (getenv(kRestartedVariable) != nullptr) {
    *error = "the loaded libKestrun.so (" + library + ") is not edition " + std::to_string(edition);
    return false;
  }
  // Edition 2 lies one folder below edition 3, so the way back is two steps up from the library
  // file.
  const std::string folder = edition == 2 ? FolderOf(library) + "/" + kEdition2Folder
                                          : FolderOf(FolderOf(library));
  struct stat info;
  if (stat((folder + "/libKestrun.so").c_str(), &info) != 0) {
    *error = "no edition " + std::to_string(edition) + " library at " + folder + "/libKestrun.so";
    return false;
  }
  const char* previous = getenv("LD_LIBRARY_PATH");
  // An empty entry in LD_LIBRARY_PATH means the current folder, so the colon is added only when
  // something follows it.
  const std::string search =
      previous != nullptr && previous[0] != '\0' ? folder + ":" + previous : folder;
  setenv("LD_LIBRARY_PATH", search.c_str(), 1);
  setenv(kRestartedVariable, "1", 1);
  // The loader reads the search path at program start, hence the restart; execv returns only when
  // it fails.
  execv("/proc/self/exe", argv);
  *error = "cannot start kestrun again with edition " + std::to_string(edition);
  return false;
}

}  // namespace cli
