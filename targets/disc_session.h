// A disc destination's recorder and burning sessions: the recorder is chosen
// when the job starts; a session is opened before the first container file
// is written to a disc and again on every new disc; finishing a session
// burns the disc in the recorder; the job's end finishes the last disc and
// stops the disc engine.
#ifndef KESTRUN_TARGETS_DISC_SESSION_H_
#define KESTRUN_TARGETS_DISC_SESSION_H_

#include <cstdint>

struct TargetJob;

// Starts the disc engine (13 after "Initialize burning error."), sets the
// close flag and keeps the first writable recorder whose drive letter is
// exactly the destination folder's first character (17 after "Create cd/dvd
// error." when there is none). Logs "Job (id = N) Init." first.
int32_t InitDiscTarget(const TargetJob& job, int32_t job_id);

// Re-reads the inserted disc, takes the recorder's own write speed and opens
// a burning session labelled with the job's disc label, staged in the
// temporary folder. 0, or the disc engine's code after "Create cd/dvd error.".
// Edition 2: when the session cannot be opened on a rewritable disc, the
// host is asked whether to erase it (kind 7, code 5); a 0 answer is followed
// by the report kind 0, code 15, the erase and one more try; a non-zero
// answer is the result.
int32_t OpenBurningSession(const TargetJob& job);

// Burns and closes the disc of the open session (nothing to do without
// one). 0, or the disc engine's code after "Burn cd/dvd error.": the pieces
// of that disc did not reach it.
int32_t FinishDisc(const TargetJob& job);

// The job's end, whatever its outcome: FinishDisc, then the disc engine
// stops. FinishDisc's result.
int32_t EndDiscTarget(const TargetJob& job);

#endif  // KESTRUN_TARGETS_DISC_SESSION_H_
