/*
 * Carries a target through its last steps: decoded bytes are written, the times are set at the
 * close, and only then does the temporary copy take the final name.
 */
#include "restore/target_file.h"

#include <algorithm>

#include "platform/confined_leaf.h"
#include "platform/win_error.h"
#include "restore/item_times.h"
#include "restore/restore_state.h"

int32_t WriteInChunks(CBackupFile& target, const uint8_t* data, size_t length) {
  while (length > 0) {
    // 150000 bytes go out as 65536, 65536 and 18928; a zero length writes nothing and returns 0.
    const auto count = static_cast<uint32_t>(std::min<size_t>(length, kRestoreChunkSize));
    if (target.WriteStream(data, count) != 0) {
      const auto error = static_cast<int32_t>(GetLastError());
      // A zero here would read as success to the caller.
      return error != 0 ? error : static_cast<int32_t>(ERROR_WRITE_FAULT);
    }
    data += count;
    length -= count;
  }
  return 0;
}

DWORD CloseWithRowTimes(CBackupFile& target, const BKCatalogEntry& row) {
  const FILETIME creation = FileTimeOf(row.create_time);
  const FILETIME access = FileTimeOf(row.access_time);
  const FILETIME modify = FileTimeOf(row.modify_time);
  target.SetTimes(&creation, &access, &modify);
  target.Close();
  // Read after Close, since a link or node may fail only there.
  return target.EndError();
}

DWORD MoveCopyOntoName(const ConfinedPlace& place, std::string_view partial, std::string_view leaf,
                       bool replaces) {
  const DWORD error = MoveOntoName(place, partial, leaf, replaces);
  if (error != ERROR_SUCCESS) RemoveName(place, partial);
  return error;
}
