// The agent client's settings, read from the settings file "IOrvane.ini" in
// the host folder at every logon:
//
//   [AGENT]
//   port=2222                  the agent's SSH port; without it, the port the
//                              engine passes (10002)
//   accept_new_host_keys=1     an agent whose host key is not yet known is
//                              accepted and its key recorded; without it
//                              (or with 0) such an agent is refused
//   known_hosts=/path/file     the known-hosts file; without it the account's
//                              own ~/.ssh/known_hosts
//
//   [AGENT_DRIVES]
//   D=/srv/backup              the agent's drive map: how the agent's paths
//                              in drive-letter form name its folders. C: is
//                              always the agent's "/".
#ifndef KESTRUN_COMPONENTS_FARLINK_AGENT_SETTINGS_H_
#define KESTRUN_COMPONENTS_FARLINK_AGENT_SETTINGS_H_

#include <cstdint>
#include <string>

#include "base/drive_map.h"

struct AgentSettings {
  uint16_t port = 0;  // 0: the port the caller passes
  bool accept_new_host_keys = false;
  std::string known_hosts;  // Linux path; never empty after Read
  DriveMap drives;
};

// The settings as the host folder's settings file holds them now. A missing
// file or section gives the defaults. The known-hosts default is
// ~/.ssh/known_hosts of the effective user's home (passwd entry).
AgentSettings ReadAgentSettings();

#endif  // KESTRUN_COMPONENTS_FARLINK_AGENT_SETTINGS_H_
