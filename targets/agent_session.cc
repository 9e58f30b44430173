#include "targets/agent_session.h"

#include "components/farlink/farlink.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "targets/agent_target.h"
#include "targets/component_calls.h"
#include "targets/target_job.h"

namespace {

int32_t ConnectFailure(const TargetJob& job, const char16_t* message) {
  const auto error = static_cast<int32_t>(GetLastError());
  job.channel.SetSystemError(true);
  job.channel.WriteLog(1, error, kJobKindBackup, kLogLevelError, message);
  return error;
}

}  // namespace

int32_t ConnectAgentForBackup(const TargetJob& job) {
  if (!AgentInit()) return ConnectFailure(job, u"Initialize agent error.");
  const JobDefinition& definition = job.m_Definition;
  AgentTarget& agent = job.m_Target.m_TargetFile.Agent();
  agent.session() = AgentLogon(definition.m_strAgentAddress.c_str(),
                               definition.m_strAgentUser.c_str(),
                               definition.m_strAgentPassword.c_str());
  if (agent.session() == 0) return ConnectFailure(job, u"Log on agent error.");
  // Old pieces of this agent that the job gave up when it started over.
  const std::u16string agent_name = WideLowerText(definition.m_strAgentHost);
  for (const auto& [name, path] : job.m_Target.m_AgentPiecesToRemove) {
    if (WideLowerText(name) == agent_name) AgentRemovePath(agent.session(), path.c_str());
  }
  job.m_Target.m_AgentPiecesToRemove.clear();
  return 0;
}

void RemoveAgentContainer(const TargetJob& job) {
  AgentTarget& agent = job.m_Target.m_TargetFile.Agent();
  agent.Release();
  if (agent.session() != 0) AgentRemovePath(agent.session(), job.m_Target.m_strContainerPath.c_str());
}

void DisconnectAgent(AgentTarget& agent) {
  if (agent.file() != 0) {
    AgentCloseHandle(agent.session(), agent.file());
    agent.file() = 0;
  }
  if (agent.session() != 0) {
    AgentLogoff(agent.session());
    agent.session() = 0;
  }
  AgentFini();
}
