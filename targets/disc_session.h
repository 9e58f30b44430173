// Burning sessions of a disc destination: a session is opened before the
// first container file is written to a disc and again on every new disc;
// finishing a session finishes the disc in the recorder.
#ifndef KESTRUN_TARGETS_DISC_SESSION_H_
#define KESTRUN_TARGETS_DISC_SESSION_H_

#include <cstdint>

struct TargetJob;

// Re-reads the inserted disc, takes the recorder's own write speed and opens
// a burning session labelled with the job's disc label, staged in the
// temporary folder. 0, or the disc job's code ("Create cd/dvd error.").
int32_t OpenBurningSession(const TargetJob& job);

// Finishes the disc of the open session.
void FinishDisc(const TargetJob& job);

#endif  // KESTRUN_TARGETS_DISC_SESSION_H_
