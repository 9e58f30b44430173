// Backups to another computer: the benchmark corpus ($KESTRUN_CORPUS or the
// first argument, default /tmp/kcorpus) is backed up compressed through
// StartFileBackup to a local folder (the baseline) and, in the same run, to a
// remote agent: a real sshd on loopback (root only), writing to the same
// disk. Goal: the agent backup takes at most 1.3 times the local one.
//
// Where the time goes: the same bytes as the agent's piece are also sent by
// OpenSSH's own sftp client (which keeps many requests in flight), so the
// report separates the cost of moving the bytes through SSH from the cost of
// waiting for each acknowledged write. Each figure is the fastest of
// KESTRUN_BENCH_RUNS runs (default 1).
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_support.h"
#include "cli/job_file.h"
#include "include/kestrun.h"
#include "job/protected_text.h"
#include "platform/paths.h"
#include "tests/support/ssh_server.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// A fresh value counts as a failed run, which lets Faster take the first real result over it.
struct Measured {
  bool ok = false;
  double seconds = 0;
  double cpu_seconds = 0;  // this process
  uint64_t output_bytes = 0;
};

double CpuSeconds() {
  // RUSAGE_SELF covers all threads of this process but not the ssh server, so the agent's own work
  // is missing from the cpu figure.
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

uint64_t FolderBytes(const std::string& folder) {
  uint64_t bytes = 0;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    if (entry.is_regular_file(ec)) bytes += entry.file_size(ec);
  }
  return bytes;
}

// Reads every file once, so every run starts from the same warm cache.
bool Warm(const std::string& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return false;
  // One buffer of 1 MiB serves all files. What is read is thrown away, as only the page cache
  // matters.
  std::vector<char> buffer(1 << 20);
  for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // The last, short read fails but still delivers bytes, so gcount keeps the loop going until a
    // read brings nothing.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    }
  }
  return true;
}

// Empties the destination and writes the job file anew. Without an agent the job goes to a local
// folder, otherwise the same source and compression are used with the agent's address and login
// added.
bool WriteJob(const std::string& host_folder, int32_t id, const std::string& source,
              const std::string& destination, const kestrun_test::SshServer* agent) {
  std::error_code ec;
  fs::remove_all(destination, ec);
  fs::create_directories(destination, ec);
  // This has to follow the lines above, which replace the folder with a new one.
  if (agent != nullptr) agent->GiveToAccount(destination);
  cli::JobSpec job;
  job.name = u"agent bench";
  job.compression = true;
  job.media_type = agent != nullptr ? u"agent" : u"hard_disk";
  job.destination = LinuxPathToWindows(destination);
  job.nodes.push_back(cli::JobNode{LinuxPathToWindows(source), {}});
  if (agent != nullptr) {
    job.agent_host = u"127.0.0.1";
    job.agent_ip = u"127.0.0.1";
    job.agent_user = u"kestrun-agent";
    // Widens the password unit by unit, which keeps its value as long as it is ASCII.
    std::u16string password(agent->password().begin(), agent->password().end());
    if (SealProtectedText(password, &job.agent_sealed_password) != 0) return false;
  }
  std::string xml;
  std::string error;
  if (!cli::RenderJobFile(job, &xml, &error)) return false;
  std::ofstream out(host_folder + "/Jobs/" + std::to_string(id) + ".xml", std::ios::trunc);
  out << xml;
  return static_cast<bool>(out);
}

// Ignores the progress reports: the figures come from the clocks around the call.
int32_t QuietHost(StatusRecord*, void*, void*) { return 0; }

Measured Backup(const std::string& host_folder, int32_t id, const std::string& source,
                const std::string& destination, const kestrun_test::SshServer* agent) {
  Measured run;
  std::error_code ec;
  // Removes what an earlier run left in the host folder, so that local and agent runs start alike.
  // This happens before the clock starts.
  fs::remove_all(host_folder + "/catalog", ec);
  fs::remove_all(host_folder + "/temp", ec);
  if (!WriteJob(host_folder, id, source, destination, agent)) return run;
  const double cpu = CpuSeconds();
  const auto start = Clock::now();
  const int32_t result = StartFileBackup(id, nullptr, QuietHost);
  // The clock stops before the output is measured, so walking the destination is not counted.
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.cpu_seconds = CpuSeconds() - cpu;
  run.ok = result == 0;
  run.output_bytes = FolderBytes(destination);
  if (!run.ok) std::printf("backup %d failed with %d\n", id, result);
  return run;
}

// The time OpenSSH's sftp client takes to put `file` on the agent.
Measured PutWithSftp(const kestrun_test::SshServer& server, const std::string& known_hosts,
                     const std::string& file, const std::string& target) {
  Measured run;
  // Without both programs the result stays marked as failed, and the report prints FAILED for this
  // line only.
  if (access("/usr/bin/sshpass", X_OK) != 0 || access("/usr/bin/sftp", X_OK) != 0) return run;
  // With -e, sshpass takes the password from this variable. It is removed again once the transfer
  // is over.
  setenv("SSHPASS", server.password().c_str(), 1);
  // The put command reaches sftp through its standard input. Paths are quoted because the piece's
  // name has spaces in it.
  const std::string command =
      "echo 'put \"" + file + "\" \"" + target + "\"' | /usr/bin/sshpass -e /usr/bin/sftp -q -P " +
      std::to_string(server.port()) + " -o UserKnownHostsFile=" + known_hosts +
      " -o StrictHostKeyChecking=accept-new -o PubkeyAuthentication=no " +
      kestrun_test::SshServer::kUser + "@127.0.0.1 > /dev/null 2>&1";
  const auto start = Clock::now();
  system(command.c_str());
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::error_code ec;
  // The exit status is not looked at: the copy counts as done when both sizes match. Two missing
  // files would also compare equal, as both calls return the same error value, so the error code
  // is tested as well.
  run.ok = fs::file_size(target, ec) == fs::file_size(file, ec) && !ec;
  run.output_bytes = run.ok ? fs::file_size(target, ec) : 0;
  unsetenv("SSHPASS");
  return run;
}

void Print(const char* name, const Measured& run) {
  // A failed run has no meaningful times, so none are printed.
  if (!run.ok) {
    std::printf("%-40s FAILED\n", name);
    return;
  }
  std::printf("%-40s %8.2f s  cpu %7.2f s  output %8.1f MB\n", name, run.seconds, run.cpu_seconds,
              run.output_bytes / 1e6);
}

// A run that worked beats one that failed, whatever its time, and on a tie the earlier one stays.
// With 12 s, a failure and 11 s, the result is 11 s.
Measured Faster(const Measured& a, const Measured& b) {
  if (!a.ok) return b;
  if (!b.ok) return a;
  return b.seconds < a.seconds ? b : a;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string corpus = bench::CorpusArgument(argc, argv);
  // The corpus is read before anything is measured, or the first backup would pay for the disk
  // reads of all later ones.
  if (!Warm(corpus)) {
    std::fprintf(stderr, "no corpus at %s (build it with make-corpus.sh)\n", corpus.c_str());
    return 1;
  }
  kestrun_test::SshServer server;
  if (!server.Unavailable().empty() || !server.Start()) {
    std::printf("agent bench skipped: %s\n", server.Unavailable().c_str());
    // A machine that cannot run the server skips the bench with exit status 0, so this is not
    // taken for a failure.
    return 0;
  }
  std::string scratch = (fs::temp_directory_path() / "kestrun-agent-bench-XXXXXX").string();
  if (mkdtemp(scratch.data()) == nullptr) return 1;
  // mkdtemp gives access to the owner alone. The agent's account must be able to pass through this
  // folder to reach its destination below it.
  chmod(scratch.c_str(), 0755);
  const std::string host_folder = scratch + "/host";
  fs::create_directories(host_folder + "/Jobs");
  fs::create_directories(scratch + "/keys");
  // Both variables are set before the first job is written, so the password is sealed and the
  // backups run with the scratch folders in place.
  setenv("KESTRUN_HOST_FOLDER", host_folder.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (scratch + "/keys").c_str(), 1);
  const std::string known_hosts = scratch + "/known_hosts";
  std::ofstream(host_folder + "/IOrvane.ini") << server.AgentSettings(known_hosts, true);

  const char* runs_env = getenv("KESTRUN_BENCH_RUNS");
  // Unset, zero, negative or non-numeric values all mean one run.
  const int runs = runs_env != nullptr && atoi(runs_env) > 0 ? atoi(runs_env) : 1;
  Measured local;
  Measured agent;
  Measured transfer;
  // The three measurements alternate within each round, so a slow spell of the machine does not
  // fall on one of them alone.
  for (int i = 0; i < runs; ++i) {
    local = Faster(local, Backup(host_folder, 1, corpus, scratch + "/local", nullptr));
    agent = Faster(agent, Backup(host_folder, 2, corpus, scratch + "/agent", &server));
    // The agent backup just made supplies this file, so the transfer has to come after it in the
    // round.
    const std::string piece = scratch + "/agent/File and Folder Backup_1.KBF";
    fs::create_directories(scratch + "/sftp");
    server.GiveToAccount(scratch + "/sftp");
    transfer = Faster(transfer, PutWithSftp(server, known_hosts, piece, scratch + "/sftp/piece.KBF"));
  }
  std::printf("corpus %s, fastest of %d run(s)\n", corpus.c_str(), runs);
  Print("backup to a local folder (baseline)", local);
  Print("backup to the agent over loopback", agent);
  Print("sftp put of the agent's piece", transfer);
  int status = 0;
  // The ratio needs both backups. The sftp figure is only an addition, and its failure does not
  // change the exit status.
  if (local.ok && agent.ok && local.seconds > 0) {
    // 13 s against 10 s gives 1.3 and still meets the goal. A missed goal is printed but leaves
    // the status at 0.
    const double ratio = agent.seconds / local.seconds;
    std::printf("ratio %-40s %6.3f  (goal <= 1.30: %s)\n", "agent / local", ratio,
                ratio <= 1.3 ? "met" : "MISSED");
    const double extra = agent.seconds - local.seconds;
    // If the agent takes 13 s, the local run 10 s and sftp 2 s, the line reports 3 s extra and 2 s
    // for moving the bytes. A failed transfer shows as 0.00.
    std::printf("extra time of the agent backup: %.2f s, of which moving the bytes through SSH "
                "(pipelined sftp put) %.2f s; the rest is waiting for each acknowledged write\n",
                extra, transfer.ok ? transfer.seconds : 0.0);
  } else {
    status = 1;
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return status;
}
