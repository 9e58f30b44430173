// RestoreState: what one restore job keeps between its rows, besides what the
// job's container and target state already hold (the trailer of the piece
// opened last, the inflater and cipher, the piece file). RunRestore owns one
// for the job's life.
#ifndef KESTRUN_RESTORE_RESTORE_STATE_H_
#define KESTRUN_RESTORE_RESTORE_STATE_H_

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "container/cipher_state.h"
#include "container/piece_entries.h"
#include "include/kestrun.h"
#include "restore/target_path.h"
#include "platform/confined_path.h"
#include "system/backup_file.h"

// Stored bytes move from a piece in chunks of this size.
constexpr uint32_t kRestoreChunkSize = 65536;
// Size of the read buffer the chunks are read into.
constexpr size_t kRestoreReadBufferSize = 1048576;

// The read context of the portion being restored.
struct RestoreReadContext {
  int64_t left = 0;         // stored bytes of the portion not read yet
  int32_t last_result = 0;  // the last read or decode result
  bool item_failed = false; // the item could not be restored completely
  int32_t item_error = 0;   // the code logged with a failed item
  bool item_damaged = false;  // the failure is a stored stream that does not decode
  bool last_fragment = false;  // the portion is the file's last
};

class ParallelFiles;

struct RestoreState {
  // What the host passed.
  std::u16string destination_root;  // empty: every item to its own place
  uint8_t conflict_mode = 0;
  std::vector<const BKCatalogEntry*> rows;  // the selection by row id
  size_t row = 0;                           // index of the row being restored

  // Pieces: the piece open now ("" before the first), and the folders where
  // moved pieces were found, most recent first.
  std::u16string open_piece;
  std::deque<std::u16string> remembered_folders;
  // The "FILE" entries of the open piece's final portions, read once the
  // first item ends in it.
  FinalPortionEntries piece_entries;
  bool piece_entries_read = false;

  // "%s\temp\" and "%s\catalog\" under the host folder.
  std::u16string temp_folder;
  std::u16string catalog_folder;

  // Progress.
  uint64_t total_bytes = 0;  // comp_size of every row
  uint64_t processed = 0;
  uint32_t percentage = 0;

  std::vector<uint8_t> read_buffer;

  // The target being written: open from a file's first portion to its last.
  // A file is written under a temporary name beside its target and moved
  // onto it only when complete; a folder is opened in place. A plain file
  // handed to a worker takes its target along; a fresh one takes its place.
  std::unique_ptr<CBackupFile> target = std::make_unique<CBackupFile>();
  bool target_open = false;
  bool target_has_bytes = false;    // a portion with stored bytes went into it
  std::u16string target_path;       // the whole target path, as logged
  std::u16string target_row_path;   // the row path it was opened for
  ConfinedPlace target_place;       // the folder that holds the target
  std::string target_leaf;          // the target's name in that folder
  std::string partial_leaf;         // a file's temporary name; empty for a folder
  bool target_replaces = false;     // the finished file replaces the entry there
  std::u16string target_top;        // where the walk to the target starts
  std::u16string target_relative;   // the walk below target_top
  uint32_t item_crc = 0;            // CRC-32 of the item's stored bytes read so far
  RestoreReadContext read;

  // Folders whose times are set again once every row is done, since
  // restoring their contents moved their last-write time. They are found
  // again by the same confined walk.
  struct FolderTimes {
    std::u16string top, relative;
    FILETIME creation, access, modify;
  };
  std::vector<FolderTimes> folders;

  // Files restored in this run: row path -> where it went, so that a
  // second name of one of them is restored as a link to it.
  // The target path is the one logged (after any conflict rename); its
  // place is found again from it (PlaceOfRestoredPath).
  std::unordered_map<std::u16string, std::u16string> restored_files;
  // The portions of first names looked up for second names restored
  // without them, and where each of those rows goes instead of its own
  // place: the second name's target.
  std::list<BKCatalogEntry> first_name_rows;
  std::unordered_map<const BKCatalogEntry*, TargetPlace> redirected_rows;

  // The workers that finish plain files, while RestoreRows runs with any
  // (null: every item takes the sequential path), and the keyed cipher of
  // the open piece they decrypt with, copied at the first file handed over.
  ParallelFiles* parallel = nullptr;
  std::shared_ptr<const CipherState> piece_key;

  // Agent session of the agent kind: the agent the session is with.
  std::u16string agent_name;
};

#endif  // KESTRUN_RESTORE_RESTORE_STATE_H_
