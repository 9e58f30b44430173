/*
 * Keeps one agent session for a restore, held by the target file with the agent's name in the
 * restore state, so that connecting can either reuse it or end it and log on anew.
 */
#include "restore/agent_connection.h"

#include <string.h>

#include <string>

#include "components/farlink/farlink.h"
#include "restore/restore_job.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "restore/restore_state.h"
#include "targets/agent_session.h"
#include "targets/agent_target.h"
#include "targets/component_calls.h"

namespace {

constexpr size_t kCredentialUnits = 260;

}  // namespace

int32_t ConnectAgentForRestore(const RestoreJob& job, RestoreState& state,
                               std::u16string_view agent_name) {
  AgentTarget& agent = job.m_Target.m_TargetFile.Agent();
  // The name alone is not enough: after a failed logon it is set while the session is 0, and the
  // host must be asked again.
  if (agent.session() != 0 && WideLowerText(state.agent_name) == WideLowerText(agent_name)) {
    return 0;
  }
  EndAgentSession(agent);
  state.agent_name.assign(agent_name);

  std::u16string user(kCredentialUnits, u'\0');
  std::u16string password(kCredentialUnits, u'\0');
  AgentCredentialRequest request{state.agent_name.c_str(), 0, user.data(), password.data()};
  int32_t result = 0;
  if (job.channel.AskCredentials(state.percentage, &request) != 0) {
    result = kResultDeclined;
  } else {
    // Ends the text even if the host filled the whole buffer.
    user.back() = u'\0';
    password.back() = u'\0';
    agent.session() = AgentLogon(state.agent_name.c_str(), user.c_str(), password.c_str());
    if (agent.session() == 0) {
      // Read before the channel calls, which could change the last error.
      result = static_cast<int32_t>(GetLastError());
      job.channel.SetSystemError(true);
      job.channel.WriteLog(1, result, kJobKindRestore, kLogLevelError, u"Log on agent error.");
    }
  }
  // Also reached after a refusal or failed logon; unlike a plain fill, this wipe is not optimised
  // away.
  explicit_bzero(password.data(), password.size() * sizeof(char16_t));
  return result;
}

void DisconnectAgent(const RestoreJob& job, RestoreState& state) {
  ::DisconnectAgent(job.m_Target.m_TargetFile.Agent());
  state.agent_name.clear();
}
