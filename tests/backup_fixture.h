// The fixture of the end-to-end backup job tests: a host folder, a small
// source tree (a.txt, docs/b.doc and docs/deep/c.bin) and an empty
// destination folder; every injected fault is cleared after the test.
#ifndef KESTRUN_TESTS_BACKUP_FIXTURE_H_
#define KESTRUN_TESTS_BACKUP_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>

#include "platform/fault_injection.h"
#include "tests/e2e_support.h"

struct SourceToDestinationTest : ::testing::Test {
  HostFolder host;
  kestrun_test::TempFolder source{"kestrun-src"};
  kestrun_test::TempFolder destination{"kestrun-dst"};

  void SetUp() override {
    WriteFile(source / "a.txt", "alpha");
    WriteFile(source / "docs/b.doc", std::string(5000, 'b'));
    WriteFile(source / "docs/deep/c.bin", std::string(70000, '\x07'));
  }
  void TearDown() override { fault_injection::Clear(); }

  // A job of the whole source into the destination.
  JobOptions Options() const {
    JobOptions job;
    job.sources = {source.path()};
    job.destination = destination.path();
    return job;
  }
  // The catalog the backup leaves beside its pieces.
  std::string DestinationCatalog() const { return destination / "File and Folder Backup.CAL"; }
};

#endif  // KESTRUN_TESTS_BACKUP_FIXTURE_H_
