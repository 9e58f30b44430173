#include "platform/directory_tree.h"

#include <string>

#include "platform/files.h"
#include "platform/long_path.h"

namespace {

// Creates one folder, formed with the long-path rule. The Win32 error, or
// ERROR_SUCCESS.
DWORD CreateOne(std::u16string_view path) {
  std::u16string formed;
  if (!FormLongPath(path, &formed)) return GetLastError();
  if (CreateDirectoryW(formed.c_str(), nullptr)) return ERROR_SUCCESS;
  return GetLastError();
}

// Index of the first folder the walk creates: after the leading backslashes,
// a long-path prefix ("?\" or "?\UNC\") and the first component, which is the
// drive or the server and is never created.
size_t FirstCreatedComponent(std::u16string_view path) {
  size_t i = 0;
  while (i < path.size() && path[i] == u'\\') ++i;
  std::u16string_view rest = path.substr(i);
  if (rest.starts_with(u"?\\UNC\\")) {
    i += 6;
  } else if (rest.starts_with(u"?\\")) {
    i += 2;
  }
  while (i < path.size() && path[i] != u'\\') ++i;
  return i;
}

}  // namespace

int32_t CreateDirectoryTree(std::u16string_view path) {
  DWORD error = CreateOne(path);
  if (error == ERROR_SUCCESS) return 0;
  if (error != ERROR_PATH_NOT_FOUND) {
    SetLastError(error);
    return -1;
  }
  size_t i = FirstCreatedComponent(path);
  while (i < path.size()) {
    while (i < path.size() && path[i] == u'\\') ++i;
    if (i == path.size()) break;  // a trailing separator names no folder
    size_t end = path.find(u'\\', i);
    if (end == std::u16string_view::npos) end = path.size();
    error = CreateOne(path.substr(0, end));
    if (error != ERROR_SUCCESS && error != ERROR_ALREADY_EXISTS) {
      SetLastError(error);
      return -1;
    }
    i = end;
  }
  SetLastError(ERROR_SUCCESS);
  return 0;
}
