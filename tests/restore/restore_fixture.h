// The fixture of the restore job tests: a host folder, a source tree with
// every kind of entry a restore must bring back, a destination for its
// backup, a folder to restore under, and a host callback that records every
// call and can answer a piece question with a path.
#ifndef KESTRUN_TESTS_RESTORE_RESTORE_FIXTURE_H_
#define KESTRUN_TESTS_RESTORE_RESTORE_FIXTURE_H_

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <string>

#include "include/kestrun.h"
#include "tests/e2e_support.h"
#include "tests/restore/tree_manifest.h"

// Records every call; a kind 2 question gets `piece_answer(text1)` as its
// reply text (declined when that is empty), any other call `answer(call)`.
class RestoreHost {
 public:
  std::function<int32_t(const HostCall&)> answer;
  std::function<std::u16string(const std::u16string&)> piece_answer;
  std::vector<HostCall> calls;
  static int32_t Callback(StatusRecord* record, void* user_data, void* reply);
  int Count(int32_t kind, int32_t code) const;
  std::vector<uint64_t> job_ids;
};

// Bytes that deflate cannot shrink, the same for the same seed.
std::string Noise(size_t size, uint32_t seed);

// A kind of backup set for the tests that run over every kind: compressed or
// not, with a password or none, spanning pieces or one.
struct SetKind {
  const char* name;
  bool compress;
  const char16_t* password;
  bool split;
};

struct RestoreFixture : ::testing::Test {
  HostFolder host;
  kestrun_test::TempFolder source{"kestrun-rsrc"};
  kestrun_test::TempFolder destination{"kestrun-rdst"};
  kestrun_test::TempFolder restored{"kestrun-rout"};

  void TearDown() override;

  // Fills the source with nested and empty folders, empty, large, executable
  // and read-only files, unusual names and "user.*" attributes.
  void BuildTree();
  // A file marked encrypted (the raw interface's marker attribute).
  void AddEncryptedFile(const std::string& relative, const std::string& bytes);

  // Backs up the source as job `id`; `split` makes the destination's space
  // hold pieces of 3.5 MiB.
  int32_t Backup(int32_t id, bool compress, const std::u16string& password, bool split);
  // The rows of the destination catalog.
  std::list<BKCatalogEntry> Selection() const;
  std::string DestinationCatalog() const { return destination / "File and Folder Backup.CAL"; }

  // Restores `rows` below `root` (a Linux folder; empty: to their own place).
  int32_t Restore(const std::string& root, uint32_t mode, std::list<BKCatalogEntry>& rows,
                  RestoreHost& host_calls, const std::string& locator = "");
  // Where the source tree lies below a restore root.
  std::string SourceBelow(const std::string& root) const { return root + source.path(); }

  // The rows of the last job in the log (from its start row on).
  std::vector<LogRow> LastJobLog() const;
};

#endif  // KESTRUN_TESTS_RESTORE_RESTORE_FIXTURE_H_
