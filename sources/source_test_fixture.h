// Test support for the walk tests: an engine object wired the way the
// backup driver wires it for a set (a host that records every report, a job
// log in a temporary host folder, the set being written, its record list
// and a working catalog), and a temporary source tree in engine form.
#ifndef KESTRUN_SOURCES_SOURCE_TEST_FIXTURE_H_
#define KESTRUN_SOURCES_SOURCE_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/catalog_store.h"
#include "catalog/file_node.h"
#include "container/container_set.h"
#include "engine/engine_test_support.h"
#include "engine/job_engine.h"
#include "platform/fault_injection.h"
#include "platform/test_folder.h"
#include "platform/text.h"

class SourceTest : public ::testing::Test {
 protected:
  SourceTest() {
    engine.m_pCallback = &RecordingHost::Callback;
    engine.m_pUserData = &host;
    engine.m_nJobId = 7;
    engine.m_strBaseName = u"File and Folder Backup";
    EXPECT_EQ(engine.OpenJobLog(), 0);
    PieceChangeLinks& links = engine.m_Target.m_Links;
    links.set = &set;
    links.records = &records;
    links.catalog = &catalog;
    EXPECT_EQ(catalog.Open(LinuxPathToWindows(host_folder.path() + "/work.CAL")), 0);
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
  TestFolder tree;
  RecordingHost host;
  ContainerSet set;
  BKFileNodeList records;
  CatalogStore catalog;
  fault_injection::ScopedFaults faults;
  CJobEngine engine;
};

// Prints UTF-16 texts in assertion messages.
inline std::string U8(std::u16string_view text) { return Utf16ToUtf8(text); }

#endif  // KESTRUN_SOURCES_SOURCE_TEST_FIXTURE_H_
