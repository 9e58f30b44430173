// Test support for the walk tests: an engine object wired the way the
// backup driver wires it for a set (a host that records every report, a job
// log in a temporary host folder, the set's links and the working catalog),
// and a temporary source tree in engine form.
#ifndef KESTRUN_SOURCES_SOURCE_TEST_FIXTURE_H_
#define KESTRUN_SOURCES_SOURCE_TEST_FIXTURE_H_

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>

#include <string>
#include <vector>

#include "catalog/catalog_store.h"
#include "catalog/file_node.h"
#include "container/container_state.h"
#include "engine/engine_test_support.h"
#include "engine/job_engine.h"
#include "engine/job_views.h"
#include "platform/fault_injection.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "tests/support/temp_folder.h"

class SourceTest : public ::testing::Test {
 protected:
  SourceTest() {
    engine.m_pCallback = &RecordingHost::Callback;
    engine.m_pUserData = &host;
    engine.m_nJobId = 7;
    engine.m_Job.m_strBaseName = u"File and Folder Backup";
    EXPECT_EQ(engine.OpenJobLog(), 0);
    PieceChangeLinks& links = engine.m_Target.m_Links;
    links.set = &set;
    links.records = &records;
    links.catalog = &catalog;
    EXPECT_EQ(catalog.Open(LinuxPathToWindows(host_folder.path() + "/work.CAL")), 0);
    engine.m_Catalog.m_strComputerName = u"TESTHOST";
    // Room enough that no reserve ever runs the budget dry.
    engine.m_Target.m_dwlSpaceLeft = uint64_t{1} << 40;
  }
  ~SourceTest() override { engine.m_Target.m_Links = PieceChangeLinks{}; }

  // The engine path of `relative` inside the source tree.
  std::u16string Src(std::string_view relative = {}) const { return tree.Windows(relative); }

  std::vector<LogRow> LogRows() const { return ReadLogRows(host_folder.LogPath()); }

  // The reports of one kind and code, in order.
  std::vector<SeenReport> ReportsOf(int32_t kind, int32_t code) const {
    std::vector<SeenReport> seen;
    for (const SeenReport& r : host.reports) {
      if (r.kind == kind && r.code == code) seen.push_back(r);
    }
    return seen;
  }

  // The paths of the records, in list order.
  std::vector<std::u16string> RecordPaths() const {
    std::vector<std::u16string> paths;
    for (const auto& record : records) paths.push_back(record->GetPath());
    return paths;
  }

  TempHostFolder host_folder;  // first: the engine's log lives in it
  kestrun_test::TempFolder tree;
  RecordingHost host;
  fault_injection::ScopedFaults faults;
  CJobEngine engine;
  BKFileNodeList& records = engine.m_FileNodeList;
  ContainerSet& set = engine.m_Container.set;
  CatalogStore& catalog = engine.m_Catalog.m_Store;
};

// Lowers the process's open-file limit to `spare` descriptors above the
// highest one in use, for as long as it lives: a walk that keeps a search
// open on every level of a deep tree runs out of descriptors.
class FewFileDescriptors {
 public:
  explicit FewFileDescriptors(int spare) {
    getrlimit(RLIMIT_NOFILE, &old_);
    int highest = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
      while (struct dirent* entry = readdir(dir)) highest = std::max(highest, atoi(entry->d_name));
      closedir(dir);
    }
    struct rlimit lowered = old_;
    lowered.rlim_cur = static_cast<rlim_t>(highest + 1 + spare);
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  FewFileDescriptors(const FewFileDescriptors&) = delete;
  FewFileDescriptors& operator=(const FewFileDescriptors&) = delete;
  ~FewFileDescriptors() { setrlimit(RLIMIT_NOFILE, &old_); }

 private:
  struct rlimit old_{};
};

// A chain of `depth` folders "chain/l1/l2/..." below `tree`, each holding
// "f<level>.doc"; returns the relative paths of the files, outermost first.
inline std::vector<std::string> MakeChain(const kestrun_test::TempFolder& tree, int depth) {
  std::vector<std::string> files;
  std::string folder = "chain";
  tree.MakeFolder(folder);
  for (int level = 1; level <= depth; ++level) {
    folder += "/l" + std::to_string(level);
    tree.MakeFolder(folder);
    files.push_back(folder + "/f" + std::to_string(level) + ".doc");
    tree.WriteFile(files.back(), "x");
  }
  return files;
}

// Prints UTF-16 texts in assertion messages.
inline std::string U8(std::u16string_view text) { return Utf16ToUtf8(text); }

#endif  // KESTRUN_SOURCES_SOURCE_TEST_FIXTURE_H_
