// ContainerState: everything of the container subsystem that one job keeps,
// held by the engine as one member: the set being written, the data pump,
// and the trailer of the piece being read.
#ifndef KESTRUN_CONTAINER_CONTAINER_STATE_H_
#define KESTRUN_CONTAINER_CONTAINER_STATE_H_

#include "container/container_set.h"
#include "container/piece_trailer.h"
#include "container/pump_state.h"

struct ContainerState {
  ContainerSet set;
  PumpState pump;
  PieceTrailer piece;  // images and password of the piece opened last (restore)
};

#endif  // KESTRUN_CONTAINER_CONTAINER_STATE_H_
