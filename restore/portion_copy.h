// Moving one stored portion from the open piece into the open target: the
// pipe loop reads the portion in chunks of at most 64 KiB (the read step)
// and hands each chunk to the decode step, which decrypts and inflates it as
// the piece's trailer says, writes the output to the target in writes of at
// most 64 KiB and reports progress.
//
// Outcomes land in the read context: a read or write failure or the host's
// cancel become its last result, which ends the job; a stored stream that
// does not decode (the inflater's error, "Compress data error." logged)
// marks the item failed and damaged, an unexpected exception ("Unknown
// Error!") and a piece that ends before the portion's stored length has been
// read mark it failed; either ends only that item. The loop never waits: a
// read that delivers nothing while bytes are still owed ends the portion at
// once, and no read asks for more than the bytes owed or the read buffer
// holds. The item's
// CRC-32 (state.item_crc) runs over every stored byte read.
//
// ReadPortion is the read side alone, for a file a worker decodes: the same
// reads, CRC and progress reports (one per chunk read), into one buffer.
#ifndef KESTRUN_RESTORE_PORTION_COPY_H_
#define KESTRUN_RESTORE_PORTION_COPY_H_

#include <cstdint>
#include <vector>

struct RestoreJob;
struct RestoreState;

// Copies the portion whose stored length is in state.read.left, from the
// open piece's position, into *state.target.
void CopyPortion(const RestoreJob& job, RestoreState& state);

// Reads the portion whose stored length is in state.read.left, from the open
// piece's position, into `stored` without decoding it. Outcomes land in the
// read context as CopyPortion's do; a piece that ends early fails the item.
void ReadPortion(const RestoreJob& job, RestoreState& state, std::vector<uint8_t>* stored);

#endif  // KESTRUN_RESTORE_PORTION_COPY_H_
