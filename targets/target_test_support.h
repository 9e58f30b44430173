// Fixtures of the target tests: an engine with a job log in a temporary host
// folder and a recording host, and a tmpfs of a chosen size (root only) for
// destinations that really fill up.
#ifndef KESTRUN_TARGETS_TARGET_TEST_SUPPORT_H_
#define KESTRUN_TARGETS_TARGET_TEST_SUPPORT_H_

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog_store.h"
#include "catalog/file_node.h"
#include "engine/engine_test_support.h"
#include "engine/job_engine.h"
#include "engine/job_views.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "targets/space_budget.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tmpfs_mount.h"

// An engine as a backup job holds it, logging into its own host folder and
// reporting to `host`.
struct TargetTestEngine {
  TempHostFolder host_folder;
  RecordingHost host;
  CJobEngine engine;

  TargetTestEngine() {
    engine.m_pCallback = RecordingHost::Callback;
    engine.m_pUserData = &host;
    engine.m_Identity.m_bRunningAsSelf = 1;
    engine.OpenJobLog();
  }
  std::vector<LogRow> Rows() const { return ReadLogRows(host_folder.LogPath()); }
};

using kestrun_test::TempFolder;

// The catalog record of `node`, as a backup adds it: a row of the set at
// `backup_time` in the engine's working catalog (its target links), and the
// catalog's growth charged to the destination. 0, or the catalog's error.
inline int32_t AddTestCatalogRecord(CJobEngine& engine, BKFileNode& node, int64_t backup_time) {
  CatalogStore& catalog = *engine.m_Target.m_Links.catalog;
  BKCatalogEntry entry;
  entry.path = node.GetPath();
  entry.belong = engine.m_Target.m_strContainerPath;
  entry.host_name = u"HOST";
  entry.backup_time = backup_time;
  entry.seq = node.GetPieceNumber();
  entry.type = static_cast<int32_t>(node.GetType());
  entry.offset = static_cast<int64_t>(node.GetOffset());
  entry.comp_size = static_cast<int64_t>(node.GetStoredLength());
  entry.last_fragment = static_cast<int64_t>(node.GetLastPortion());
  if (catalog.AddNode(entry) != 0) return catalog.LastResult();
  std::string linux_path;
  WindowsPathToLinux(catalog.CatalogPath(), &linux_path);
  ChargeCatalogGrowth(TargetJobOf(engine), std::filesystem::file_size(linux_path));
  return 0;
}

// A tmpfs of `bytes` mounted on a fresh temporary folder while the object
// lives. ok() is false when not running as root or when the mount fails.
class TmpfsMount {
 public:
  explicit TmpfsMount(uint64_t bytes) {
    if (geteuid() != 0 || folder_.Linux().empty()) return;
    mount_.emplace(folder_.Linux(), "size=" + std::to_string(bytes));
  }

  bool ok() const { return mount_ && mount_->ok(); }
  const TempFolder& folder() const { return folder_; }

 private:
  TempFolder folder_;
  std::optional<kestrun_test::ScopedTmpfs> mount_;  // unmounted before the folder goes
};

inline std::vector<uint8_t> ReadWholeFile(const std::string& linux_path) {
  std::ifstream in(linux_path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string& linux_path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(linux_path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Bytes 0, 1, 2, ... (mod 251), so that misplaced data shows.
inline std::vector<uint8_t> PatternBytes(size_t count, uint8_t seed = 0) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>((i + seed) % 251);
  return bytes;
}

#endif  // KESTRUN_TARGETS_TARGET_TEST_SUPPORT_H_
