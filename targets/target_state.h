// TargetState: the per-job state of the storage targets, held by the engine
// as one member. It holds the container file, the spanning counters that the
// container writer (trailers) and the data pump (piece sink) share, and the
// free-space budget.
//
// At the start of every backup: piece number and piece sequence 1; spanned
// flag, piece list, piece offset, index reserve and catalog size empty or 0.
// They only grow during the job (the piece offset restarts at each piece).
#ifndef KESTRUN_TARGETS_TARGET_STATE_H_
#define KESTRUN_TARGETS_TARGET_STATE_H_

#include <cstdint>
#include <list>
#include <string>

#include "components/kilnor/kilnor.h"
#include "targets/target_file.h"

struct TargetState {
  TargetFile m_TargetFile;

  // Spanning.
  uint8_t m_byPieceNumber = 1;    // the piece being written
  uint8_t m_byPieceSequence = 1;  // stored in the record of a fragment that continues
  int32_t m_bSpanned = 0;         // 1 once the first piece was closed
  std::list<std::u16string> m_PieceList;  // final names of the closed pieces, in order
  uint64_t m_dwlPieceOffset = 0;  // where the next container record starts in the piece

  // Space budget.
  uint64_t m_dwlSpaceLeft = 0;        // bytes that may still go into the current piece
  uint32_t m_dwIndexReserve = 0;      // bytes reserved for the set trailer's file index
  uint64_t m_dwlCatalogSize = 0;      // the catalog working file's size when last measured
  uint64_t m_dwlTotalDiskFreeSize = 0;  // capacity, later free bytes at the last warning check
  bool m_bSpaceWarningGiven = false;  // never cleared during the job

  // Disc destination: the chosen recorder and the close flag of its sessions.
  kilnor::KN_DEVICE_TYPE m_Recorder{};
  BYTE m_byDiscCloseFlag = 0;
};

#endif  // KESTRUN_TARGETS_TARGET_STATE_H_
