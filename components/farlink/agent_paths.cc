/*
 * Turns drive-letter paths into the agent's Linux paths by text alone, without asking the agent
 * whether anything exists. The drive picks a base folder, and the names after it are resolved in a
 * list before they are joined to it.
 */
#include "components/farlink/agent_paths.h"

#include <optional>
#include <vector>

#include "base/name_escape.h"
#include "base/text.h"
#include "platform/win_error.h"

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

}  // namespace

DWORD AgentPathFromWindows(std::u16string_view path, const DriveMap& drives,
                           std::string* agent_path) {
  if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && path[2] == u'?' &&
      IsSeparator(path[3])) {
    path.remove_prefix(4);
  }
  // Tested after the prefix is gone, since "\\?\C:\x" also starts with two separators.
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return ERROR_BAD_NETPATH;
  if (path.size() < 2 || path[1] != u':') return ERROR_PATH_NOT_FOUND;
  std::optional<std::string> folder = drives.FolderOf(path[0]);
  if (!folder) return ERROR_PATH_NOT_FOUND;
  path.remove_prefix(2);

  std::vector<std::string> names;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::u16string_view name = path.substr(start, end - start);
    if (name == u"..") {
      // With D: at /srv/backup, "D:\a\..\..\b" gives /srv/backup/b: the second ".." finds no name
      // left to drop.
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != u".") {
      names.push_back(LinuxNameFromWindows(name));
    }
    start = end + 1;
  }

  std::string result = *folder;
  for (const std::string& name : names) {
    if (result.empty() || result.back() != '/') result.push_back('/');
    result += name;
  }
  if (result.empty()) result = "/";
  *agent_path = std::move(result);
  return 0;
}

std::string AgentParentFolder(const std::string& agent_path) {
  // Repeated calls on an absolute path end at "/", which loops climbing the folders rely on.
  size_t slash = agent_path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return agent_path.substr(0, slash);
}
