// BackUpItem: the per-item step of the data pump, reading the source through
// CBackupFile.
#include <zlib.h>

#include <string>

#include "catalog/file_node.h"
#include "container/container_state.h"
#include "container/data_pump.h"
#include "engine/job_engine.h"
#include "platform/win_error.h"
#include "restore/backup_file.h"
#include "sources/skip_report.h"
#include "system/desktop_identity.h"

namespace {

// The item's backup stream, read through CBackupFile.
class BackupStreamSource : public ItemSource {
 public:
  explicit BackupStreamSource(CBackupFile& file) : file_(file) {}
  int64_t ReadStream(uint8_t* buffer, uint32_t size) override {
    return file_.ReadStream(buffer, size);
  }

 private:
  CBackupFile& file_;
};

struct RawExport {
  CJobEngine* engine;
  int32_t write_result;  // a failed fragment write, which ends the job
};

DWORD ExportChunk(BYTE* data, void* callback_context, ULONG length) {
  RawExport& raw = *static_cast<RawExport*>(callback_context);
  PumpState& pump = raw.engine->m_Container.pump;
  if (length > 0) pump.crc = static_cast<uint32_t>(crc32_z(pump.crc, data, length));
  pump.item_read += length;
  pump.processed += length;
  int32_t result = WriteFragment(*raw.engine, data, length, kFragmentStart | kFragmentRawEncrypted);
  raw.write_result = result;
  return static_cast<DWORD>(result);
}

// Stores the raw stream of an encrypted file: its bytes as the raw export
// delivers them, neither compressed nor encrypted, flagged 0x100. 0, the
// export's failure, or a failed fragment write, which ends the job
// (`*ends_job`).
int32_t StoreRawItem(CJobEngine& engine, CBackupFile& file, bool* ends_job) {
  PumpState& pump = engine.m_Container.pump;
  pump.crc = 0;
  pump.item_read = 0;
  pump.write.StartFile(&engine, engine.m_Target.m_dwlSpaceLeft);
  engine.m_Target.m_Links.fragment_flags = kFragmentStart | kFragmentRawEncrypted;
  RawExport raw{&engine, 0};
  int32_t result = static_cast<int32_t>(file.ExportRaw(ExportChunk, &raw));
  if (raw.write_result != 0) {
    *ends_job = true;
    return raw.write_result;
  }
  // A failed export still closes the item's portion, so that its record
  // covers the bytes already written and the next item starts after them.
  const uint32_t flags = kFragmentStart | kFragmentRawEncrypted | kFragmentLast |
                         (result != 0 ? kFragmentReadFailed : 0);
  int32_t closing = WriteFragment(engine, nullptr, 0, flags);
  if (closing != 0) {
    *ends_job = true;
    return closing;
  }
  return result;
}

void FlagReadFailure(CJobEngine& engine) {
  BKFileNode* record = engine.m_Target.m_Links.current_record;
  if (record != nullptr) record->SetFlags(record->GetFlags() | kFragmentReadFailed);
}

}  // namespace

int32_t BackUpItem(CJobEngine& engine, std::u16string_view path) {
  CBackupFile file;
  PumpState& pump = engine.m_Container.pump;
  pump.item_read = 0;
  pump.crc = 0;
  if (path.size() < 4) return 0;  // a drive root: its record, no data

  if (file.OpenForBackup(path) != 0) {
    SwitchIdentity(engine);
    const int32_t retried = file.OpenForBackup(path);
    const DWORD error = GetLastError();
    SwitchIdentity(engine);
    SetLastError(error);
    if (retried != 0) {
      ReportSkipped(engine, path, static_cast<int32_t>(error), 1, 0);
      FlagReadFailure(engine);
      return 0;
    }
  }

  if (file.IsRaw()) {
    bool ends_job = false;
    int32_t result = StoreRawItem(engine, file, &ends_job);
    file.Close();
    if (result != 0 && ends_job) return result;
    if (result != 0) {
      ReportSkipped(engine, path, result, 1, 0);
      FlagReadFailure(engine);
    }
    return 0;
  }

  BackupStreamSource source(file);
  int32_t result = PumpItemStream(engine, path, source);
  file.Close();
  return result;
}
