// The kestrun binary with a destination on another computer: a real sshd on
// loopback stands for it (root only; skipped otherwise). The job is made
// with --dest-agent, the backup goes over SFTP, and the restore asks for
// the agent's credentials on the terminal.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "gtest/gtest.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/ssh_server.h"

namespace {

using kestrun_test::SshServer;

TEST(CliAgentTest, BackupToAnotherComputerAndRestoreWithTheCredentialPrompt) {
  SshServer server;
  if (!server.Unavailable().empty()) GTEST_SKIP() << server.Unavailable();
  ASSERT_TRUE(server.Start()) << server.Unavailable();
  CliSandbox box;
  // The agent's account must reach its folder inside the sandbox.
  chmod(box.root().c_str(), 0755);
  std::filesystem::create_directories(box.Path("dest"));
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

  RunResult restore = box.RunOnTerminal({"restore", box.Path("dest"), "--to", box.Path("out")},
                                        std::string(SshServer::kUser) + "\n" + server.password() + "\n");
  ASSERT_EQ(restore.status, 0) << restore.out;
  EXPECT_NE(restore.out.find("User name for localhost"), std::string::npos) << restore.out;
  EXPECT_EQ(restore.out.find(server.password()), std::string::npos);  // never echoed
  std::string compare = "diff -r '" + box.Path("src") + "' '" + box.Path("out") + box.Path("src") + "'";
  EXPECT_EQ(system(compare.c_str()), 0);
}

}  // namespace
