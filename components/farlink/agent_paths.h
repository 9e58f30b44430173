// Paths on the agent. The engine names files on the agent in drive-letter
// form ("C:\srv\backups\Daily_4.KBF"); the SFTP server names them as Linux
// paths. C: is the agent's "/", other letters come from the agent's drive
// map (agent_settings.h).
//
// Both '\' and '/' separate names; empty and "." names are dropped; ".."
// goes up one name but never above the drive's folder. Each name turns into
// its Linux bytes by the engine's name escapes (base/name_escape.h), so
// names the engine carries escaped reach the agent as they were. A leading
// "\\?\" is accepted. UNC paths name a share of a third computer, which an
// agent cannot reach: they fail, as does an unmapped letter or a path
// without a drive.
#ifndef KESTRUN_COMPONENTS_FARLINK_AGENT_PATHS_H_
#define KESTRUN_COMPONENTS_FARLINK_AGENT_PATHS_H_

#include <string>
#include <string_view>

#include "base/drive_map.h"
#include "platform/win_types.h"

// 0 and the Linux path in `agent_path`; ERROR_BAD_NETPATH for a UNC path,
// ERROR_PATH_NOT_FOUND for an unmapped letter or a path in no known form.
DWORD AgentPathFromWindows(std::u16string_view path, const DriveMap& drives,
                           std::string* agent_path);

// The folder holding `agent_path` ("/" for "/x"); "/" stays "/".
std::string AgentParentFolder(const std::string& agent_path);

#endif  // KESTRUN_COMPONENTS_FARLINK_AGENT_PATHS_H_
