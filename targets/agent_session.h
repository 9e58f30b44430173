// The agent session of a backup: the logon to the remote agent before the
// container is created there, and its end with the job. The session and the
// open agent file live in the target file's agent backend
// (targets/agent_target.h), which every target operation of the agent kind
// and the catalog copy use.
#ifndef KESTRUN_TARGETS_AGENT_SESSION_H_
#define KESTRUN_TARGETS_AGENT_SESSION_H_

#include <cstdint>

class AgentTarget;
struct TargetJob;

// Starts the agent client and logs on to the job's agent by its address,
// with the job's user and password; the job's agent host is the name the
// catalog records. Once logged on, removes the pieces on this agent (same
// name, ignoring case) that the job gave up when it started over; the
// outcome is not looked at. 0, or the Win32 error after "Initialize agent
// error." or "Log on agent error." (system-error flag set).
int32_t ConnectAgentForBackup(const TargetJob& job);

// Removes the file at the job's container path on the agent (a container
// that recorded nothing); the outcome is not looked at.
void RemoveAgentContainer(const TargetJob& job);

// Closes the agent file still open, logs off and shuts the agent client
// down.
void DisconnectAgent(AgentTarget& agent);

#endif  // KESTRUN_TARGETS_AGENT_SESSION_H_
