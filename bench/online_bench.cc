// Online-storage cost: the benchmark corpus ($KESTRUN_CORPUS or the first
// argument, default /tmp/kcorpus) is backed up, compressed, through
// StartFileBackup three ways in the same run:
//   into a local folder (media type hard_disk)      the baseline
//   into the local folder bucket (online_storage)    goal <= 1.10
//   into an S3 server on loopback (s3rver)           goal <= 1.50
// Each run is a child process of its own; its wall time and processor time
// are its alone. For the S3 run the server's own processor time is read from
// /proc before and after, which says how much of the wall time the server
// took. KESTRUN_BENCH_RUNS=N keeps the fastest of N runs of each.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/bench_support.h"
#include "cli/job_file.h"
#include "include/kestrun.h"
#include "platform/paths.h"
#include "tests/support/s3_server.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  bool ok = false;
  double seconds = 0;
  double cpu_seconds = 0;
  double server_cpu_seconds = 0;
  long peak_kb = 0;
};

// User and system time of a process so far, from /proc/<pid>/stat.
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
    if (i == 17 || i == 16) ticks += std::stod(field);  // children
    if (i > 17) break;
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

Run RunBackup(int32_t job_id, pid_t server) {
  Run run;
  const double server_before = server > 0 ? ProcessCpuSeconds(server) : 0;
  std::fflush(stdout);
  const Clock::time_point start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int32_t result = StartFileBackup(job_id, nullptr, [](StatusRecord*, void*, void*) { return 0; });
    _exit(result == 0 ? 0 : 1);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.cpu_seconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                    (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.peak_kb = usage.ru_maxrss;
  run.server_cpu_seconds = server > 0 ? ProcessCpuSeconds(server) - server_before : 0;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

bool WriteJob(const std::string& host, int32_t id, const std::string& source,
              const std::string& destination, bool online) {
  cli::JobSpec job;
  job.name = u"online bench";
  job.compression = true;
  job.media_type = online ? u"online_storage" : u"hard_disk";
  job.destination = LinuxPathToWindows(destination);
  job.nodes.push_back(cli::JobNode{LinuxPathToWindows(source), {}});
  std::string xml, error;
  if (!cli::RenderJobFile(job, &xml, &error)) return false;
  std::ofstream out(host + "/Jobs/" + std::to_string(id) + ".xml", std::ios::trunc);
  out << xml;
  return static_cast<bool>(out);
}

void WriteSettings(const std::string& host, const std::string& cloud) {
  std::ofstream out(host + "/IOrvane.ini", std::ios::trunc);
  out << "[CLOUD]\n" << cloud;
}

Run Better(const Run& kept, const Run& next, int run) {
  if (run == 0 || !next.ok) return next;
  if (!kept.ok) return kept;
  return next.seconds < kept.seconds ? next : kept;
}

void Print(const char* name, const Run& run) {
  if (!run.ok) {
    std::printf("%-36s FAILED\n", name);
    return;
  }
  std::printf("%-36s %7.2f s  cpu %6.2f s  peak %6.1f MB", name, run.seconds, run.cpu_seconds,
              run.peak_kb / 1024.0);
  if (run.server_cpu_seconds > 0) std::printf("  server cpu %6.2f s", run.server_cpu_seconds);
  std::printf("\n");
}

void Ratio(const char* name, const Run& run, const Run& base, double goal) {
  if (!run.ok || !base.ok) {
    std::printf("ratio %-36s n/a (a run failed)\n", name);
    return;
  }
  const double ratio = run.seconds / base.seconds;
  std::printf("ratio %-36s %6.3f  (goal <= %.2f: %s)\n", name, ratio, goal,
              ratio <= goal ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string corpus = bench::CorpusArgument(argc, argv);
  if (!fs::is_directory(corpus)) {
    std::fprintf(stderr, "no corpus at %s (build it with make-corpus.sh)\n", corpus.c_str());
    return 1;
  }
  kestrun_test::S3Server server("kestrun-bench");
  if (!server.ok()) {
    std::printf("online bench skipped: %s\n", server.why().c_str());
    return 0;
  }
  std::string scratch = (fs::temp_directory_path() / "kestrun-online-bench-XXXXXX").string();
  if (mkdtemp(scratch.data()) == nullptr) return 1;
  const std::string host = scratch + "/host";
  fs::create_directories(host + "/Jobs");
  setenv("KESTRUN_HOST_FOLDER", host.c_str(), 1);
  setenv("AWS_SECRET_ACCESS_KEY", kestrun_test::S3Server::kSecretKey, 1);
  // Warm the page cache: every run reads the corpus from memory.
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
    }
  }

  const char* runs_env = getenv("KESTRUN_BENCH_RUNS");
  const int runs = runs_env != nullptr && atoi(runs_env) > 0 ? atoi(runs_env) : 1;
  Run local, bucket, s3;
  for (int run = 0; run < runs; ++run) {
    // A fresh job each time (backup_count 0), so every run is a full backup.
    fs::remove_all(scratch + "/dest");
    fs::remove_all(host + "/Cloud");
    fs::remove_all(host + "/catalog");
    WriteSettings(host, "");
    WriteJob(host, 1, corpus, scratch + "/dest", false);
    local = Better(local, RunBackup(1, 0), run);
    fs::remove_all(host + "/catalog");
    WriteJob(host, 2, corpus, scratch + "/online", true);
    bucket = Better(bucket, RunBackup(2, 0), run);
    fs::remove_all(host + "/catalog");
    WriteSettings(host, "endpoint=" + server.endpoint() + "\nbucket=" + server.bucket() +
                            "\naccess_key_id=" + kestrun_test::S3Server::kAccessKey + "\n");
    WriteJob(host, 3, corpus, scratch + "/online", true);
    s3 = Better(s3, RunBackup(3, server.pid()), run);
  }
  std::printf("corpus: %s\n", corpus.c_str());
  Print("compressed into a local folder", local);
  Print("compressed into the local bucket", bucket);
  Print("compressed into S3 (s3rver, loopback)", s3);
  Ratio("local bucket / local folder", bucket, local, 1.10);
  Ratio("S3 / local folder", s3, local, 1.50);
  fs::remove_all(scratch);
  return 0;
}
