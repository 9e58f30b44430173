#include "targets/agent_session.h"

#include <algorithm>
#include <string>
#include <vector>

#include "components/farlink/farlink.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "targets/agent_target.h"
#include "targets/chain_set_aside.h"
#include "targets/component_calls.h"
#include "targets/target_job.h"

namespace {

int32_t ConnectFailure(const TargetJob& job, const char16_t* message) {
  const auto error = static_cast<int32_t>(GetLastError());
  job.channel.SetSystemError(true);
  job.channel.WriteLog(1, error, kJobKindBackup, kLogLevelError, message);
  return error;
}

bool PutBackOnAgent(AGENT_SESSION session, const SetAsideFile& file) {
  return AgentMoveFile(session, file.aside.c_str(), file.path.c_str()) != FALSE;
}

void PutBackAllOnAgent(const TargetJob& job) {
  const AGENT_SESSION session = job.m_Target.m_TargetFile.Agent().session();
  for (const SetAsideFile& file : job.m_Target.m_AgentSetAside) {
    if (!PutBackOnAgent(session, file)) {
      job.channel.WriteLog(1, static_cast<int32_t>(GetLastError()), kJobKindBackup,
                           kLogLevelWarning, file.aside);
    }
  }
  job.m_Target.m_AgentSetAside.clear();
}

// The earlier chain's pieces on this agent (same name, ignoring case) and,
// when any is there, its catalog copy: the files to set aside.
std::vector<std::u16string> EarlierChainOnAgent(const TargetJob& job) {
  const std::u16string agent_name = WideLowerText(job.m_Definition.m_strAgentHost);
  std::vector<std::u16string> paths;
  for (const auto& [name, path] : job.m_Target.m_AgentPiecesOfEarlierChain) {
    if (WideLowerText(name) == agent_name &&
        std::find(paths.begin(), paths.end(), path) == paths.end()) {
      paths.push_back(path);
    }
  }
  if (!paths.empty() && !job.m_Target.m_strAgentCatalogOfEarlierChain.empty())
    paths.push_back(job.m_Target.m_strAgentCatalogOfEarlierChain);
  return paths;
}

bool ExistsOnAgent(AGENT_SESSION session, const std::u16string& path) {
  const AGENT_HANDLE file = AgentOpenForRead(session, path.c_str());
  if (file == 0) return false;
  AgentCloseHandle(session, file);
  return true;
}

// Renames the earlier chain's files aside on the agent; a file that is not
// there is skipped. A file a run that lost its connection left set aside
// stays as it is and is settled with this run's: what is at its name then
// is that run's. 0, or the Win32 code of a rename that failed, after logging
// it and putting back what was already set aside.
int32_t SetAsideEarlierAgentChain(const TargetJob& job) {
  TargetState& target = job.m_Target;
  const AGENT_SESSION session = target.m_TargetFile.Agent().session();
  for (const std::u16string& path : EarlierChainOnAgent(job)) {
    SetAsideFile file{path, path + kSetAsideSuffix};
    if (ExistsOnAgent(session, file.aside)) {
      target.m_AgentSetAside.push_back(std::move(file));
      continue;
    }
    if (!AgentMoveFile(session, file.path.c_str(), file.aside.c_str())) {
      const auto error = static_cast<int32_t>(GetLastError());
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) continue;
      job.channel.SetSystemError(true);
      job.channel.WriteLog(1, error, kJobKindBackup, kLogLevelError, u"Rename file error.");
      job.channel.WriteLog(1, error, kJobKindBackup, kLogLevelError, path);
      PutBackAllOnAgent(job);
      return error;
    }
    target.m_AgentSetAside.push_back(std::move(file));
  }
  target.m_AgentPiecesOfEarlierChain.clear();
  target.m_strAgentCatalogOfEarlierChain.clear();
  return 0;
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
  return SetAsideEarlierAgentChain(job);
}

void RemoveAgentContainer(const TargetJob& job) {
  AgentTarget& agent = job.m_Target.m_TargetFile.Agent();
  agent.Release();
  if (agent.session() != 0) AgentRemovePath(agent.session(), job.m_Target.m_strContainerPath.c_str());
}

void SettleAgentSetAside(const TargetJob& job, bool set_stored) {
  if (!set_stored) {
    PutBackAllOnAgent(job);
    return;
  }
  const AGENT_SESSION session = job.m_Target.m_TargetFile.Agent().session();
  for (const SetAsideFile& file : job.m_Target.m_AgentSetAside) {
    AgentRemovePath(session, file.aside.c_str());
  }
  job.m_Target.m_AgentSetAside.clear();
}

void EndAgentSession(AgentTarget& agent) {
  if (agent.file() != 0) {
    AgentCloseHandle(agent.session(), agent.file());
    agent.file() = 0;
  }
  if (agent.session() != 0) {
    AgentLogoff(agent.session());
    agent.session() = 0;
  }
}

void DisconnectAgent(AgentTarget& agent) {
  EndAgentSession(agent);
  AgentFini();
}
