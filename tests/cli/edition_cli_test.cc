// kestrun --edition 2 through the binary: its job files in the home's
// Vaultline/jobs, its files named after the job, its backups restored by
// the default edition 3 and the reverse, byte for byte; and what edition 2
// does not have is refused with a message.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gtest/gtest.h"
#include "tests/cli/cli_runner.h"

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class EditionCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.WriteFile("src/a.txt", "alpha\n");
    box_.WriteFile("src/sub/data.bin", std::string(150000, 'd') + "tail");
    box_.WriteFile("pw", "both editions\n");
  }
  // Makes job `id` with `edition_args` and backs it up into dest-<id>.
  void Backup(const std::vector<std::string>& edition_args, const std::string& id) {
    std::vector<std::string> create = edition_args;
    for (const char* arg : {"job", "create"}) create.push_back(arg);
    for (const std::string& arg : {id, std::string("--source"), box_.Path("src"), std::string("--dest"),
                                   box_.Path("dest-" + id), std::string("--compress"), std::string("--encrypt"),
                                   std::string("--password-file"), box_.Path("pw")}) {
      create.push_back(arg);
    }
    RunResult run = box_.Run(create);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::vector<std::string> backup = edition_args;
    backup.push_back("backup");
    backup.push_back(id);
    run = box_.Run(backup);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
  }
  // Restores `catalog` with `edition_args` and compares every file with the source.
  void ExpectRestoredSame(const std::vector<std::string>& edition_args, const std::string& catalog,
                          const std::string& out) {
    std::vector<std::string> restore = edition_args;
    for (const std::string& arg : {std::string("restore"), catalog, std::string("--to"), box_.Path(out)}) {
      restore.push_back(arg);
    }
    RunResult run = box_.Run(restore);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const fs::path source = box_.Path("src");
    const fs::path below = box_.Path(out) + source.string();
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
      if (!entry.is_regular_file()) continue;
      ++files;
      EXPECT_EQ(Slurp(below / fs::relative(entry.path(), source)), Slurp(entry.path())) << entry.path();
    }
    EXPECT_EQ(files, 2);
  }

  CliSandbox box_;
};

}  // namespace

TEST_F(EditionCliTest, Edition2BackupsRestoreWithEdition3AndTheReverse) {
  Backup({"--edition", "2"}, "2");
  EXPECT_TRUE(fs::exists(box_.Path("home/Vaultline/jobs/2.xml")));
  EXPECT_FALSE(fs::exists(box_.Path("home/Jobs/2.xml")));
  EXPECT_TRUE(fs::exists(box_.Path("dest-2/Job 2.CAL")));
  ExpectRestoredSame({}, box_.Path("dest-2/Job 2.CAL"), "out-3");

  Backup({}, "3");
  EXPECT_TRUE(fs::exists(box_.Path("dest-3/File and Folder Backup.CAL")));
  ExpectRestoredSame({"--edition=2"}, box_.Path("dest-3"), "out-2");
}

TEST_F(EditionCliTest, WhatEdition2LacksIsRefused) {
  Backup({"--edition", "2"}, "2");
  RunResult run = box_.Run({"--edition", "2", "identify", box_.Path("dest-2/Job 2_1.KBF")});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("edition 2"), std::string::npos) << run.err;
  run = box_.Run({"--edition", "4", "job", "list"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("--edition takes 2 or 3"), std::string::npos) << run.err;
}
