// The remote agent session of a restore: pieces that live on a backup agent
// are read through one logon per agent, made with the credentials the host
// gives for it and kept while the following pieces lie on the same agent.
#ifndef KESTRUN_RESTORE_AGENT_CONNECTION_H_
#define KESTRUN_RESTORE_AGENT_CONNECTION_H_

#include <cstdint>
#include <string_view>

struct RestoreJob;
struct RestoreState;

// Logs on to `agent_name` (by host name) unless the session already is with
// that agent (compared ignoring case); a session with another agent is ended
// first. The host is asked for the credentials (kind 9). 0; 97 when the host
// declines; the Win32 error of a failed logon ("Log on agent error.").
int32_t ConnectAgentForRestore(const RestoreJob& job, RestoreState& state,
                               std::u16string_view agent_name);

// Closes the agent file, logs off the session and shuts the agent client
// down.
void DisconnectAgent(const RestoreJob& job, RestoreState& state);

#endif  // KESTRUN_RESTORE_AGENT_CONNECTION_H_
