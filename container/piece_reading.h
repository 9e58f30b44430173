// The restore side of the container: checking the trailer of a piece opened
// for reading, and decoding the stored bytes of its portions. Failures are
// logged through the job's channel.
#ifndef KESTRUN_CONTAINER_PIECE_READING_H_
#define KESTRUN_CONTAINER_PIECE_READING_H_

#include <cstddef>
#include <cstdint>

#include "container/container_state.h"
#include "container/piece_io.h"
#include "container/stored_stream.h"
#include "engine/job_channel.h"

// Checks the trailer of the piece read through `in` and keeps its images
// and password in `container.piece`. 0, the target's read
// or seek error, or 8106 ("The format of the file is damaged." logged at
// error level).
int32_t CheckOpenedPieceTrailer(PieceInput& in, ContainerState& container, JobChannel& channel);

// Before the first chunk of a file: takes the decoding parameters from the
// piece checked last, starts a fresh inflate stream and, when
// `new_piece_key` is true and the piece is encrypted, derives the key from
// the piece's password and key size and starts the cipher. 0, or 99 when
// the inflater cannot be started ("Zlib init error." logged).
int32_t StartItemDecoding(ContainerState& container, JobChannel& channel, bool new_piece_key);

// Decodes one chunk of a portion into `sink`. `final` only for the last chunk
// of the file's last portion. 0; 99 when the stored stream is damaged
// ("Compress data error." logged); or the sink's code.
int32_t DecodeChunk(PumpState& pump, JobChannel& channel, const uint8_t* data, size_t length,
                    bool final, const StoredStreamDecoder::Sink& sink);

#endif  // KESTRUN_CONTAINER_PIECE_READING_H_
