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
// catalog records. Once logged on, sets aside the earlier chain the job
// replaces when it starts over: its pieces on this agent (same name,
// ignoring case) and the catalog copy there are renamed within their folder
// ("<name>.previous"); a file that is not there is skipped. 0, or the Win32
// error after "Initialize agent error.", "Log on agent error." or "Rename
// file error." and the path (system-error flag set; what was already set
// aside is put back).
int32_t ConnectAgentForBackup(const TargetJob& job);

// The job end, before the logoff: deletes the files set aside on the agent
// when the run stored its set, otherwise renames them back (replacing a file
// of the failed run in the way). A file that cannot be put back is logged as
// a warning with its set-aside path.
void SettleAgentSetAside(const TargetJob& job, bool set_stored);

// Removes the file at the job's container path on the agent (a container
// that recorded nothing); the outcome is not looked at.
void RemoveAgentContainer(const TargetJob& job);

// Closes the agent file still open and logs off, leaving the agent client
// up for another session.
void EndAgentSession(AgentTarget& agent);

// EndAgentSession, then shuts the agent client down.
void DisconnectAgent(AgentTarget& agent);

#endif  // KESTRUN_TARGETS_AGENT_SESSION_H_
