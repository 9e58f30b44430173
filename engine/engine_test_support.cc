/*
 * Points KESTRUN_HOST_FOLDER at a fresh temporary folder for a test's lifetime, and turns each
 * status callback into an owned copy with a scripted answer.
 */
#include "engine/engine_test_support.h"

#include <stdlib.h>

TempHostFolder::TempHostFolder() { setenv("KESTRUN_HOST_FOLDER", path().c_str(), 1); }

TempHostFolder::~TempHostFolder() { unsetenv("KESTRUN_HOST_FOLDER"); }

int32_t RecordingHost::Callback(StatusRecord* record, void* user_data, void* reply) {
  auto* host = static_cast<RecordingHost*>(user_data);
  SeenReport seen{};
  seen.kind = record->kind;
  seen.code = record->code;
  seen.percentage = record->percentage;
  seen.system_error = record->system_error;
  seen.error = record->error;
  seen.job_id = record->job_id;
  seen.title = record->title ? record->title : u"";
  seen.has_text1 = record->text1 != nullptr;
  seen.text1 = record->text1 ? record->text1 : u"";
  seen.has_reply = reply != nullptr;
  // Taken before the push, so the first call reads answers[0]; calls past the end of the list
  // answer 0.
  size_t index = host->reports.size();
  host->reports.push_back(seen);
  return index < host->answers.size() ? host->answers[index] : 0;
}
