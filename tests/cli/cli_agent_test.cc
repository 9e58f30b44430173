// The kestrun binary with a destination on another computer: a real sshd on
// loopback stands for it (root only; skipped otherwise). The job is made
// with --dest-agent, the backup goes over SFTP, and the restore asks for
// the agent's credentials on the terminal.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gtest/gtest.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/ssh_server.h"

namespace {

using kestrun_test::SshServer;

// Each step works on what the one before left: create writes the job file, backup fills dest, and
// both restores read dest. That is why the create and backup statuses are asserted and not just
// expected.
TEST(CliAgentTest, BackupToAnotherComputerAndRestoreWithTheCredentialPrompt) {
  SshServer server;
  // A non-empty Unavailable() is the reason to skip. It is asked before the start and again when
  // the start fails, so a machine that cannot run the server skips the test instead of failing it.
  if (!server.Unavailable().empty()) GTEST_SKIP() << server.Unavailable();
  if (!server.Start()) GTEST_SKIP() << server.Unavailable();
  CliSandbox box;
  // The agent's account must reach its folder inside the sandbox.
  chmod(box.root().c_str(), 0755);
  std::filesystem::create_directories(box.Path("dest"));
  // The folder was just created under the test's own account, so it has to exist first and be
  // handed over before the backup writes into it as the server's user.
  server.GiveToAccount(box.Path("dest"));
  box.WriteFile("home/IOrvane.ini", server.AgentSettings(box.Path("known_hosts"), true));
  box.WriteFile("src/a.txt", "alpha\n");
  box.WriteFile("src/notes/b.txt", std::string(90000, 'b'));
  box.WriteFile("agent-pw", server.password() + "\n");

  const std::string agent = std::string(SshServer::kUser) + "@localhost:" + box.Path("dest");
  RunResult create = box.Run({"job", "create", "5", "--source", box.Path("src"), "--dest-agent", agent,
                              "--agent-password-file", box.Path("agent-pw"), "--compress"});
  ASSERT_EQ(create.status, 0) << create.out << create.err;
  nlohmann::json job = nlohmann::json::parse(box.Run({"job", "show", "5", "--json"}).out, nullptr, false);
  EXPECT_EQ(job["media_type"], "agent");
  EXPECT_EQ(job["agent"]["user"], SshServer::kUser);
  EXPECT_EQ(job["agent"]["host"], "localhost");
  // The agent's password is in the job file only sealed.
  EXPECT_EQ(box.ReadFile("home/Jobs/5.xml").find(server.password()), std::string::npos);

  RunResult backup = box.Run({"backup", "5"});
  ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
  EXPECT_TRUE(std::filesystem::exists(box.Path("dest/File and Folder Backup_1.KBF")));

  // Without a terminal the credential question is declined (97).
  RunResult declined = box.Run({"restore", box.Path("dest"), "--to", box.Path("out")});
  EXPECT_EQ(declined.status, 1) << declined.out << declined.err;
  EXPECT_NE(declined.err.find("credentials for the remote agent localhost"), std::string::npos) << declined.err;

  // The typed lines answer the questions in the order they come: first the user name, then the
  // password.
  RunResult restore = box.RunOnTerminal({"restore", box.Path("dest"), "--to", box.Path("out")},
                                        std::string(SshServer::kUser) + "\n" + server.password() + "\n");
  ASSERT_EQ(restore.status, 0) << restore.out;
  EXPECT_NE(restore.out.find("User name for localhost"), std::string::npos) << restore.out;
  EXPECT_EQ(restore.out.find(server.password()), std::string::npos);  // never echoed
  // A restore with --to keeps the whole original path below the target, so /box/src ends up in
  // /box/out/box/src. No slash is added between the two parts because the second already starts
  // with one.
  std::string compare = "diff -r '" + box.Path("src") + "' '" + box.Path("out") + box.Path("src") + "'";
  EXPECT_EQ(system(compare.c_str()), 0);
}

}  // namespace

namespace {

TEST(CliAgentTest, AgentDestinationsThatCannotBeUsedAreRefused) {
  CliSandbox box;
  box.WriteFile("src/a.txt", "a");
  // The first five rows each break the USER@HOST:/PATH form in one way: no user, no path, a path
  // without a leading slash, an empty host, and a bracket that is never closed. The remaining rows
  // have a well-formed or absent agent but a wrong combination of options.
  const struct {
    std::vector<std::string> destination;
    const char* says;
  } cases[] = {
      {{"--dest-agent", "backupbox:/srv"}, "USER@HOST:/PATH"},
      {{"--dest-agent", "ann@backupbox"}, "USER@HOST:/PATH"},
      {{"--dest-agent", "ann@backupbox:srv/relative"}, "USER@HOST:/PATH"},
      {{"--dest-agent", "ann@:/srv"}, "USER@HOST:/PATH"},
      {{"--dest-agent", "ann@[::1/srv"}, "USER@HOST:/PATH"},
      {{"--dest-agent", "ann@backupbox:/srv", "--dest", "/tmp/x"}, "--dest PATH, or --dest-agent"},
      {{}, "--dest PATH, or --dest-agent"},
      {{"--dest", "/tmp/x", "--agent-password-file", "/tmp/pw"}, "--agent-password-file needs --dest-agent"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"job", "create", "9", "--source", box.Path("src")};
    args.insert(args.end(), c.destination.begin(), c.destination.end());
    RunResult run = box.Run(args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    // All rows use job 9, so a job file left by one refused command would also show up in the rows
    // after it.
    EXPECT_FALSE(std::filesystem::exists(box.Path("home/Jobs/9.xml")));
  }
}

}  // namespace
