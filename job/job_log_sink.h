// Where the job module writes its log rows: (is_sys, error_code, type,
// level, message), the columns of a job log row. The engine's adapters
// (engine/job_steps.h) pass rows on to the job's channel.
#ifndef KESTRUN_JOB_JOB_LOG_SINK_H_
#define KESTRUN_JOB_JOB_LOG_SINK_H_

#include <cstdint>
#include <functional>
#include <string_view>

#include "include/kestrun.h"

using JobLogSink = std::function<void(int32_t is_sys, int32_t error_code, JobKind type,
                                      LogLevel level, std::u16string_view message)>;

#endif  // KESTRUN_JOB_JOB_LOG_SINK_H_
