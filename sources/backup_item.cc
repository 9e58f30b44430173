// BackUpItem: the per-item step of the data pump, reading the source through
// CBackupFile.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "catalog/file_node.h"
#include "container/container_state.h"
#include "sources/data_pump.h"
#include "sources/backup_job.h"
#include "platform/attributes.h"
#include "platform/backup_format.h"
#include "platform/win_error.h"
#include "system/backup_file.h"
#include "system/desktop_identity.h"
#include "container/stream_crc.h"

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

// The stream of a second name of a file stored earlier in the set.
class HardLinkSource : public ItemSource {
 public:
  explicit HardLinkSource(std::string stream) : stream_(std::move(stream)) {}
  int64_t ReadStream(uint8_t* buffer, uint32_t size) override {
    const size_t count = std::min<size_t>(size, stream_.size() - at_);
    memcpy(buffer, stream_.data() + at_, count);
    at_ += count;
    return static_cast<int64_t>(count);
  }

 private:
  std::string stream_;
  size_t at_ = 0;
};

// The path of the item of this set that already holds the content of the
// open file, when the file has several names and one was stored before;
// otherwise the file is remembered under `path`. Empty when it is the
// first.
std::u16string EarlierName(const BackupJob& job, const CBackupFile& file, std::u16string_view path) {
  BY_HANDLE_FILE_INFORMATION info;
  if (file.GetInformation(&info) != 0 || info.nNumberOfLinks < 2) return {};
  const DWORD kinds = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  if ((info.dwFileAttributes & kinds) != 0 || (info.dwFileAttributes & FILE_ATTRIBUTE_ARCHIVE) == 0) return {};
  const auto key = std::make_pair(info.dwVolumeSerialNumber,
                                  uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow);
  auto [found, added] = job.m_Container.pump.stored_links.emplace(key, std::u16string(path));
  return added ? std::u16string() : found->second;
}

struct RawExport {
  const BackupJob* job;
  int32_t write_result;  // a failed fragment write, which ends the job
};

DWORD ExportChunk(BYTE* data, void* callback_context, ULONG length) {
  RawExport& raw = *static_cast<RawExport*>(callback_context);
  PumpState& pump = raw.job->m_Container.pump;
  pump.crc = ExtendStoredCrc(pump.crc, data, length);
  pump.item_read += length;
  pump.processed += length;
  int32_t result = WriteFragment(*raw.job, data, length, kFragmentStart | kFragmentRawEncrypted);
  raw.write_result = result;
  return static_cast<DWORD>(result);
}

// Stores the raw stream of an encrypted file: its bytes as the raw export
// delivers them, neither compressed nor encrypted, flagged 0x100. 0, the
// export's failure, or a failed fragment write, which ends the job
// (`*ends_job`).
int32_t StoreRawItem(const BackupJob& job, CBackupFile& file, bool* ends_job) {
  PumpState& pump = job.m_Container.pump;
  pump.crc = 0;
  pump.item_read = 0;
  pump.write.StartFile(job.m_Target.m_dwlSpaceLeft);
  job.m_Target.m_Links.fragment_flags = kFragmentStart | kFragmentRawEncrypted;
  RawExport raw{&job, 0};
  int32_t result = static_cast<int32_t>(file.ExportRaw(ExportChunk, &raw));
  if (raw.write_result != 0) {
    *ends_job = true;
    return raw.write_result;
  }
  // A failed export still closes the item's portion, so that its record
  // covers the bytes already written and the next item starts after them.
  const uint32_t flags = kFragmentStart | kFragmentRawEncrypted | kFragmentLast |
                         (result != 0 ? kFragmentReadFailed : 0);
  int32_t closing = WriteFragment(job, nullptr, 0, flags);
  if (closing != 0) {
    *ends_job = true;
    return closing;
  }
  return result;
}

void FlagReadFailure(const BackupJob& job) {
  BKFileNode* record = job.m_Target.m_Links.current_record;
  if (record != nullptr) record->SetFlags(record->GetFlags() | kFragmentReadFailed);
}

}  // namespace

int32_t BackUpItem(const BackupJob& job, std::u16string_view path, const FoundEntry* found) {
  CBackupFile file;
  PumpState& pump = job.m_Container.pump;
  pump.item_read = 0;
  pump.crc = 0;
  if (path.size() < 4) return 0;  // a drive root: its record, no data

  auto open = [&file, path, found] {
    return found != nullptr ? file.OpenForBackup(path, *found) : file.OpenForBackup(path);
  };
  if (open() != 0) {
    job.m_Identity.Switch(job.channel);
    const int32_t retried = open();
    const DWORD error = GetLastError();
    job.m_Identity.Switch(job.channel);
    SetLastError(error);
    if (retried != 0) {
      job.channel.ReportSkipped(path, static_cast<int32_t>(error), 1, kJobKindBackup);
      FlagReadFailure(job);
      return 0;
    }
  }

  if (file.IsRaw()) {
    bool ends_job = false;
    int32_t result = StoreRawItem(job, file, &ends_job);
    file.Close();
    if (result != 0 && ends_job) return result;
    if (result != 0) {
      job.channel.ReportSkipped(path, result, 1, kJobKindBackup);
      FlagReadFailure(job);
    }
    return 0;
  }

  // A second name of a file already stored in this set is stored as a
  // reference to the first one's item, not as another copy of the content.
  const BKFileNode* record = job.m_Target.m_Links.current_record;
  const std::u16string earlier = EarlierName(job, file, record != nullptr ? record->GetPath() : path);
  if (!earlier.empty()) {
    file.Close();
    HardLinkSource link(EncodeHardLinkStream(earlier));
    return PumpItemStream(job, path, link);
  }
  BackupStreamSource source(file);
  int32_t result = PumpItemStream(job, path, source);
  file.Close();
  return result;
}
