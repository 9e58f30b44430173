/*
 * Turns a finished job and what its session collected into text, JSON and an exit status. The JSON
 * and the printed form draw on the same three session lists, so a new kind of entry has to be
 * added to both.
 */
#include "cli/job_summary.h"

#include <cstdio>

#include "cli/result_text.h"

namespace cli {

std::string OutcomeMeaning(const JobOutcome& outcome) {
  if (outcome.result == 0) return "success";
  return DescribeCode(outcome.result, JobResultText(outcome.result, outcome.system_error));
}

Json SessionJson(const CommandContext& context, const JobSession& session) {
  Json skipped = Json::Array();
  for (const SkippedItem& item : session.skipped()) {
    // A code that is not a system error gets an empty meaning here, because the Win32 texts apply
    // only to system errors.
    skipped.Push(Json::Object()
                     .Set("path", context.ShownUtf16(item.path))
                     .Set("error", item.error)
                     .Set("system_error", item.system_error)
                     .Set("meaning", item.system_error ? Win32Text(item.error) : std::string()));
  }
  Json declined = Json::Array();
  for (const std::string& note : session.declined()) declined.Push(note);
  Json warnings = Json::Array();
  for (const std::string& note : session.warnings()) warnings.Push(note);
  return Json::Object()
      .Set("skipped", std::move(skipped))
      .Set("declined", std::move(declined))
      .Set("warnings", std::move(warnings));
}

void PrintSession(const CommandContext& context, const JobSession& session) {
  // An empty list prints nothing, so an undisturbed job adds no lines.
  if (!session.skipped().empty()) {
    std::printf("  skipped:     %zu item%s\n", session.skipped().size(), session.skipped().size() == 1 ? "" : "s");
    for (const SkippedItem& item : session.skipped()) {
      std::string meaning = item.system_error ? Win32Text(item.error) : "";
      std::printf("               %s  (%s)\n", context.Shown(item.path).c_str(),
                  DescribeCode(item.error, meaning).c_str());
    }
  }
  for (const std::string& note : session.declined()) std::printf("  declined:    %s\n", note.c_str());
  for (const std::string& note : session.warnings()) std::printf("  warning:     %s\n", note.c_str());
}

int OutcomeStatus(const JobOutcome& outcome, const JobSession& session) {
  // The order decides: Ctrl-C outranks the failure result it usually brings, and skipped items
  // count only when the result is 0. A result of 0 with two skipped items gives kExitSkipped.
  if (session.interrupted()) return kExitCancelled;
  if (outcome.result != 0) return kExitFailed;
  if (!session.skipped().empty()) return kExitSkipped;
  return kExitOk;
}

}  // namespace cli
