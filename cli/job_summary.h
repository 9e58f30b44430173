// The end of a job as the host tells it: the result with its meaning, what
// was stored or restored, and what was skipped; as text or as JSON.
#ifndef KESTRUN_CLI_JOB_SUMMARY_H_
#define KESTRUN_CLI_JOB_SUMMARY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cli/command_context.h"
#include "cli/job_session.h"
#include "cli/json.h"

namespace cli {

struct JobOutcome {
  std::string title;  // "backup of job 3", "restore"
  int32_t result = 0;
  bool system_error = false;
  double seconds = 0;
  std::string rate;
};

// The result's meaning, "success" for 0.
std::string OutcomeMeaning(const JobOutcome& outcome);

// The skipped items, declined questions and warnings of a session.
Json SessionJson(const CommandContext& context, const JobSession& session);
void PrintSession(const CommandContext& context, const JobSession& session);

// The exit status: 130 after Ctrl-C, 1 for a failed job, 3 for a successful
// one that skipped items, else 0.
int OutcomeStatus(const JobOutcome& outcome, const JobSession& session);

}  // namespace cli

#endif  // KESTRUN_CLI_JOB_SUMMARY_H_
