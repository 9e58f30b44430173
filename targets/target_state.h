// TargetState: the per-job state of the storage targets, held by the engine
// as one member: the container file, the second piece counter, and the
// free-space budget. The piece number, the spanned flag, the piece list and
// the piece offset belong to the set being written (container/container_set.h)
// and are kept there, once.
//
// At the start of every backup the piece sequence is 1 and the index reserve
// and catalog size are 0; they only grow during the job.
#ifndef KESTRUN_TARGETS_TARGET_STATE_H_
#define KESTRUN_TARGETS_TARGET_STATE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "components/kilnor/kilnor.h"
#include "targets/target_file.h"

class BKFileNode;
class BKFileNodeList;
class CatalogStore;
struct ContainerSet;

// What a piece change works on besides the targets' own state: the set being
// written, its records and the item being stored, and the job's working
// catalog. The backup driver links them when the set starts; the data pump
// sets the current record and its fragment flags for every item, and after a
// piece change (the write context's piece-changed flag) takes the new current
// record, the continuation, from here.
struct PieceChangeLinks {
  ContainerSet* set = nullptr;
  BKFileNodeList* records = nullptr;
  BKFileNode* current_record = nullptr;
  uint32_t fragment_flags = 0;  // flags of the current item's fragments
  CatalogStore* catalog = nullptr;
  // Adds one record to the working catalog and charges its growth to the
  // piece. 0, or the catalog's code.
  std::function<int32_t(BKFileNode&)> add_record;
};

// A file of an earlier chain renamed within the destination while a new chain
// is written: put back when the run fails, deleted when it succeeds.
struct SetAsideFile {
  std::u16string path;
  std::u16string aside;
};

// A piece this run wrote and closed on the local file system: where it is
// and how many bytes went into it.
struct WrittenPiece {
  std::u16string path;
  uint64_t size = 0;
};

struct TargetState {
  TargetFile m_TargetFile;
  // The path of the container file being written or read: the destination
  // folder, ending in a backslash, and the file name.
  std::u16string m_strContainerPath;
  // True once this run has created a container file; only then may the job
  // end delete the container path.
  bool m_bContainerCreated = false;
  // The earlier chain's pieces and destination catalog, set aside while the
  // run starts a new chain (targets/chain_set_aside.h).
  std::vector<SetAsideFile> m_SetAside;
  // Names of the pieces the destination and working catalogs list (every
  // state); none of them is ever opened for writing or renamed over.
  std::vector<std::u16string> m_ListedPieceNames;
  // The local pieces this run closed, checked before the set counts as
  // stored (targets/stored_set_check.h).
  std::vector<WrittenPiece> m_WrittenPieces;
  // Free-space warning level of the destination; 0: no warning.
  uint64_t m_dwlSizeWarning = 0;

  // Second piece counter, incremented with the piece number; stored in the
  // record of a fragment that continues in the next piece.
  uint8_t m_byPieceSequence = 1;

  // Space budget.
  uint64_t m_dwlSpaceLeft = 0;          // bytes that may still go into the current piece
  uint32_t m_dwIndexReserve = 0;        // bytes reserved for the set trailer's file index
  uint64_t m_dwlCatalogSize = 0;        // the catalog working file's size when last measured
  uint64_t m_dwlTotalDiskFreeSize = 0;  // capacity, later free bytes at the last warning check
  bool m_bSpaceWarningGiven = false;    // never cleared during the job

  PieceChangeLinks m_Links;

  // Pieces on remote agents (agent name, path there) of the chain a job
  // starting over replaces, and the path on the agent of that chain's
  // catalog copy (empty unless the destination is an agent). Once the job
  // has logged on to the agent they are set aside there, kept in
  // m_AgentSetAside until the job end (targets/agent_session.h).
  std::vector<std::pair<std::u16string, std::u16string>> m_AgentPiecesOfEarlierChain;
  std::u16string m_strAgentCatalogOfEarlierChain;
  std::vector<SetAsideFile> m_AgentSetAside;

  // Disc destination: the chosen recorder and the close flag of its sessions.
  kilnor::KN_DEVICE_TYPE m_Recorder{};
  BYTE m_byDiscCloseFlag = 0;
};

#endif  // KESTRUN_TARGETS_TARGET_STATE_H_
