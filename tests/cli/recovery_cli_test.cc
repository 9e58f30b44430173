// kestrun check and kestrun rebuild-catalog through the binary: exit
// statuses, JSON reports naming piece, offset and item, and a catalog made
// again from the pieces that checks clean.
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "gtest/gtest.h"
#include "tests/cli/cli_runner.h"

namespace {

using nlohmann::json;

class RecoveryCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.WriteFile("src/a.txt", "alpha\n");
    std::string bytes;
    uint32_t seed = 7;  // bytes deflate cannot shrink, so the data area is large
    for (int i = 0; i < 200000; ++i) {
      seed = seed * 1103515245u + 12345u;
      bytes.push_back(static_cast<char>(seed >> 24));
    }
    box_.WriteFile("src/sub/data.bin", bytes);
    box_.WriteFile("pw", "check pass\n");
    RunResult run = box_.Run({"job", "create", "1", "--source", box_.Path("src"), "--dest", box_.Path("dest"),
                              "--compress", "--encrypt", "--password-file", box_.Path("pw")});
    ASSERT_EQ(run.status, 0) << run.err;
    run = box_.Run({"backup", "1"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
  }

  json Check(const std::vector<std::string>& extra, int expected_status) {
    std::vector<std::string> args{"check", box_.Path("dest"), "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult run = box_.Run(args);
    EXPECT_EQ(run.status, expected_status) << run.out << run.err;
    json value = json::parse(run.out, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << run.out;
    return value;
  }

  std::string Piece() const {
    for (const auto& entry : std::filesystem::directory_iterator(box_.Path("dest"))) {
      if (entry.path().extension() == ".KBF") return entry.path().string();
    }
    return "";
  }

  CliSandbox box_;
};

TEST_F(RecoveryCliTest, CheckPassesThenNamesTheDamage) {
  json quick = Check({}, 0);
  EXPECT_EQ(quick["passed"], true);
  EXPECT_EQ(quick["pieces"], 1);
  json full = Check({"--read-data"}, 0);
  EXPECT_GE(full["items_read"].get<int>(), 3);

  // A byte in the middle of the data area: only reading the data finds it.
  const std::string piece = Piece();
  {
    std::fstream file(piece, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(100000);
    file.put('\x42');
  }
  EXPECT_EQ(Check({}, 0)["passed"], true);
  json damaged = Check({"--read-data"}, 1);
  ASSERT_EQ(damaged["problems"].size(), 1u) << damaged.dump();
  const json& problem = damaged["problems"][0];
  EXPECT_EQ(problem["piece"], piece);
  EXPECT_GE(problem["offset"].get<int64_t>(), 0);
  EXPECT_EQ(problem["item"], box_.Path("src/sub/data.bin"));

  RunResult text = box_.Run({"check", box_.Path("dest"), "--read-data"});
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.out.find("problem:"), std::string::npos) << text.out;
  EXPECT_EQ(box_.Run({"check", box_.Path("dest"), "--set", "9"}).status, 2);
}

TEST_F(RecoveryCliTest, RebuildCatalogMakesACatalogThatChecksClean) {
  const std::string catalog = box_.Path("dest/File and Folder Backup.CAL");
  std::filesystem::rename(catalog, box_.Path("lost.CAL"));
  RunResult run = box_.Run({"rebuild-catalog", box_.Path("dest"), "--json"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  json report = json::parse(run.out, nullptr, false);
  ASSERT_EQ(report["sets"].size(), 1u) << run.out;
  EXPECT_EQ(report["sets"][0]["complete"], true);
  EXPECT_EQ(report["sets"][0]["encrypted"], true);
  EXPECT_TRUE(std::filesystem::exists(catalog));
  EXPECT_EQ(Check({"--read-data"}, 0)["passed"], true);

  // The catalog now exists: a second rebuild refuses to replace it.
  run = box_.Run({"rebuild-catalog", box_.Path("dest")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("exists"), std::string::npos) << run.err;

  // Restoring from the rebuilt catalog brings the files back.
  run = box_.Run({"restore", box_.Path("dest"), "--to", box_.Path("back")});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(box_.ReadFile("back" + box_.Path("src/sub/data.bin")), box_.ReadFile("src/sub/data.bin"));
}

}  // namespace
