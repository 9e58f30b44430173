// Catalog cost at scale: adds N portions through CatalogStore::AddNode and
// answers N CatalogStore::IsRecorded lookups for them, for N = 10,000 and
// 100,000, as an incremental backup of N files does. Items lie in folders of
// 100 files each. Prints the cost per entry of each N and their ratio; the
// catalog's lookups are indexed when the cost per entry at 100,000 stays
// within 1.5 times the cost at 10,000.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "catalog/catalog_store.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

constexpr int kFilesPerFolder = 100;
constexpr int64_t kBackupTime = 133000000000000000;

struct Cost {
  double add_us = 0;     // per AddNode
  double lookup_us = 0;  // per IsRecorded
  bool ok = true;
};

std::u16string ItemPath(int i) {
  return Utf8ToUtf16("C:\\bench\\folder" + std::to_string(i / kFilesPerFolder) + "\\file" +
                     std::to_string(i) + ".dat");
}

Cost Measure(const std::string& folder, int n) {
  const std::string file = folder + "/bench" + std::to_string(n) + ".CAL";
  std::filesystem::remove(file);
  CatalogStore store;
  Cost cost;
  if (store.Open(LinuxPathToWindows(file)) != 0) {
    std::fprintf(stderr, "cannot open %s: %d\n", file.c_str(), store.LastResult());
    cost.ok = false;
    return cost;
  }
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    BKCatalogEntry entry;
    entry.path = ItemPath(i);
    entry.belong = u"D:\\backups\\Bench_1.KBF";
    entry.backup_time = kBackupTime;
    entry.seq = 1;
    entry.type = kEntryTypeFile;
    entry.host_name = u"BENCHHOST";
    entry.backup_type = 1;
    entry.modify_time = 1000 + i;
    entry.comp_size = 512;
    entry.last_fragment = 1;
    if (store.AddNode(entry) != 0) {
      std::fprintf(stderr, "AddNode failed at %d: %d\n", i, store.LastResult());
      cost.ok = false;
      return cost;
    }
  }
  auto added = Clock::now();
  int recorded = 0;
  for (int i = 0; i < n; ++i) recorded += store.IsRecorded(ItemPath(i), 1000 + i) == 0;
  auto looked = Clock::now();
  if (recorded != n) {
    std::fprintf(stderr, "only %d of %d items found recorded\n", recorded, n);
    cost.ok = false;
  }
  cost.add_us = std::chrono::duration<double, std::micro>(added - start).count() / n;
  cost.lookup_us = std::chrono::duration<double, std::micro>(looked - added).count() / n;
  store.Close();
  std::filesystem::remove(file);
  return cost;
}

}  // namespace

int main() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrun-catalog-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const int sizes[] = {10000, 100000};
  Cost costs[2];
  for (int k = 0; k < 2; ++k) {
    costs[k] = Measure(pattern, sizes[k]);
    if (!costs[k].ok) {
      std::filesystem::remove_all(pattern);
      return 1;
    }
    std::printf("N=%-7d AddNode %7.2f us/entry  IsRecorded %7.2f us/entry  total %7.2f us/entry\n",
                sizes[k], costs[k].add_us, costs[k].lookup_us, costs[k].add_us + costs[k].lookup_us);
  }
  std::filesystem::remove_all(pattern);
  const double ratio =
      (costs[1].add_us + costs[1].lookup_us) / (costs[0].add_us + costs[0].lookup_us);
  std::printf("cost per entry at 100000 / at 10000: %.2f (goal <= 1.50: %s)\n", ratio,
              ratio <= 1.5 ? "met" : "MISSED");
  return 0;
}
