// Whole-backup cost: the benchmark corpus ($KESTRUN_CORPUS or the first
// argument, default /tmp/kcorpus) is backed up through StartFileBackup from a
// job file in a temporary host folder into a temporary destination on the
// same disk, beside the command-line baselines run over the same folder in
// the same run:
//   compressed             vs  tar czf                       (goal <= 1.00)
//   compressed+encrypted   vs  tar | gzip | openssl enc -aes-256-cbc
//                                                             (goal <= 0.90)
//   second, unchanged run  vs  the first compressed run       (goal <= 0.05)
//   compressed to a disc   vs  the same backup to a folder    (goal <= 1.30)
// The disc is a pseudo-recorder's image in the scratch folder: its pieces are
// staged, then burnt into the image, one copy of the data more than a folder.
// Every measured run is a child process of its own, so that its wall time, its
// processor time and its peak resident memory (ru_maxrss from wait4; for a
// pipeline, that of its largest process) are its alone. The corpus is read
// once beforehand so that every run starts from the same warm page cache.
// With KESTRUN_BENCH_RUNS=N (default 1) every measurement is taken N times
// from the same start (each full backup into an emptied destination with a
// fresh job file) and the fastest is kept, which steadies the ratios on a
// busy machine.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "cli/job_file.h"
#include "include/kestrun.h"
#include "job/protected_text.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr char16_t kBenchPassword[] = u"backup bench password";
constexpr char kBaselinePassword[] = "backup-bench-password";

struct Corpus {
  std::string root;
  uint64_t files = 0;
  uint64_t folders = 0;
  uint64_t bytes = 0;
};

// Counts the corpus and reads every file once: the runs after this one all
// find it in the page cache.
bool ScanAndWarm(Corpus* corpus) {
  std::error_code ec;
  std::vector<char> buffer(1 << 20);
  for (auto it = fs::recursive_directory_iterator(corpus->root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    if (it->is_directory(ec)) {
      ++corpus->folders;
      continue;
    }
    if (!it->is_regular_file(ec)) continue;
    ++corpus->files;
    int fd = open(it->path().c_str(), O_RDONLY);
    if (fd < 0) continue;
    for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;) corpus->bytes += n;
    close(fd);
  }
  return corpus->files > 0;
}

uint64_t BytesUnder(const std::string& folder) {
  uint64_t total = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!ec && it->is_regular_file(ec)) total += it->file_size(ec);
  }
  return total;
}

struct RunResult {
  bool ok = false;
  double seconds = 0;
  double cpu_seconds = 0;  // user and system
  long peak_kb = 0;        // ru_maxrss
  int32_t backup_result = 0;
  int32_t end_code = 0;
  uint64_t stored_items = 0;  // "about to store" progress reports
};

// Runs `body` in a child process; the child's return value is its exit code
// and it may write `payload` back to the parent.
// A child that runs a program in its place writes no payload: the pipe closes
// on exec, and only the exit status counts.
template <typename Payload>
RunResult RunInChild(const std::function<int(Payload*)>& body, Payload* payload,
                     bool expect_payload) {
  RunResult result;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  std::fflush(stdout);
  Clock::time_point start = Clock::now();
  pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    close(pipe_fds[0]);
    Payload mine{};
    int code = body(&mine);
    ssize_t written = write(pipe_fds[1], &mine, sizeof mine);
    _exit(written == static_cast<ssize_t>(sizeof mine) ? code : 120);
  }
  close(pipe_fds[1]);
  ssize_t got = read(pipe_fds[0], payload, sizeof *payload);
  close(pipe_fds[0]);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return result;
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.peak_kb = usage.ru_maxrss;
  result.cpu_seconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  result.ok = (!expect_payload || got == static_cast<ssize_t>(sizeof *payload)) &&
              WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

struct NoPayload {
  int unused;
};

// A shell command line (the baselines), timed as one child.
RunResult RunShell(const std::string& command) {
  NoPayload payload{};
  return RunInChild<NoPayload>(
      [&](NoPayload*) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        return 127;
      },
      &payload, false);
}

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The host's side: a folder with Jobs/<id>.xml, the key folder the sealed
// password needs, and one job per destination.
struct HostSetup {
  std::string host_folder;
  std::string key_folder;
};

// Writes job `id` anew (backup_count 0: its next run is a full backup) and
// empties its destination.
// With `disc`, the destination is the disc in the recorder E, whose image
// lies in `destination`.
bool WriteJob(const HostSetup& host, int32_t id, const std::string& source,
              const std::string& destination, bool encrypted, bool disc = false) {
  std::error_code ec;
  fs::remove_all(destination, ec);
  fs::create_directories(destination, ec);
  if (ec) return false;
  // The job file is written as the kestrun host writes it.
  cli::JobSpec job;
  job.name = u"backup bench";
  job.compression = true;
  job.media_type = disc ? cli::kOpticalDiskMediaType : u"hard_disk";
  job.destination = disc ? std::u16string(u"E:\\") : LinuxPathToWindows(destination);
  job.nodes.push_back(cli::JobNode{LinuxPathToWindows(source), {}});
  if (encrypted) {
    if (SealProtectedText(kBenchPassword, &job.sealed_password) != 0) return false;
    job.hint = u"bench";
    job.key_size = 256;
  }
  std::string xml;
  std::string error;
  if (!cli::RenderJobFile(job, &xml, &error)) return false;
  std::ofstream out(host.host_folder + "/Jobs/" + std::to_string(id) + ".xml", std::ios::trunc);
  out << xml;
  return static_cast<bool>(out);
}

struct BackupPayload {
  int32_t backup_result;
  int32_t end_code;
  uint64_t stored_items;
};

int32_t CountingHost(StatusRecord* record, void* user_data, void*) {
  auto* payload = static_cast<BackupPayload*>(user_data);
  if (record->kind == 0 && record->code == 5) ++payload->stored_items;
  if (record->kind == 0 && record->code == 0) payload->end_code = record->error;
  return 0;
}

RunResult RunBackup(int32_t job_id) {
  BackupPayload payload{};
  RunResult result = RunInChild<BackupPayload>(
      [job_id](BackupPayload* mine) {
        mine->backup_result = StartFileBackup(job_id, mine, CountingHost);
        return 0;
      },
      &payload, true);
  result.backup_result = payload.backup_result;
  result.end_code = payload.end_code;
  result.stored_items = payload.stored_items;
  result.ok = result.ok && payload.backup_result == 0;
  return result;
}

void PrintRun(const char* name, const RunResult& run, uint64_t output_bytes) {
  if (!run.ok) {
    std::printf("%-34s FAILED (result %d, end code %d)\n", name, run.backup_result, run.end_code);
    return;
  }
  std::printf("%-34s %8.2f s  cpu %7.2f s  peak %7.1f MB  output %8.1f MB\n", name, run.seconds,
              run.cpu_seconds, run.peak_kb / 1024.0, output_bytes / 1e6);
}

// The faster of two runs; a failed run wins, so that failures are reported.
RunResult Better(const RunResult& kept, const RunResult& next) {
  if (!kept.ok) return kept;
  if (!next.ok) return next;
  return next.seconds < kept.seconds ? next : kept;
}

// Prints one goal line; false when the goal is missed or a run failed.
bool PrintRatio(const char* name, const RunResult& run, const RunResult& base, double goal) {
  if (!run.ok || !base.ok || base.seconds <= 0) {
    std::printf("ratio %-40s n/a (a run failed)\n", name);
    return false;
  }
  const double ratio = run.seconds / base.seconds;
  const bool met = ratio <= goal;
  std::printf("ratio %-40s %6.3f  (goal <= %.2f: %s; processor time ratio %.3f)\n", name, ratio,
              goal, met ? "met" : "MISSED", base.cpu_seconds > 0 ? run.cpu_seconds / base.cpu_seconds : 0.0);
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  Corpus corpus;
  corpus.root = bench::CorpusArgument(argc, argv);
  while (corpus.root.size() > 1 && corpus.root.back() == '/') corpus.root.pop_back();
  if (!ScanAndWarm(&corpus)) {
    std::fprintf(stderr, "no corpus at %s (build it with make-corpus.sh)\n", corpus.root.c_str());
    return 1;
  }
  std::printf("corpus: %s, %llu files, %llu folders, %.1f MB\n", corpus.root.c_str(),
              static_cast<unsigned long long>(corpus.files),
              static_cast<unsigned long long>(corpus.folders), corpus.bytes / 1e6);

  std::string scratch = (fs::temp_directory_path() / "kestrun-backup-bench-XXXXXX").string();
  if (mkdtemp(scratch.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  struct stat corpus_st {}, scratch_st {};
  if (stat(corpus.root.c_str(), &corpus_st) == 0 && stat(scratch.c_str(), &scratch_st) == 0 &&
      corpus_st.st_dev != scratch_st.st_dev) {
    std::printf("note: the scratch folder %s is on another file system than the corpus\n",
                scratch.c_str());
  }
  HostSetup host{scratch + "/host", scratch + "/keys"};
  const std::string plain_destination = scratch + "/dest-compressed";
  const std::string sealed_destination = scratch + "/dest-encrypted";
  const std::string disc_folder = scratch + "/disc";
  for (const std::string& folder :
       {host.host_folder + "/Jobs", host.key_folder, plain_destination, sealed_destination}) {
    fs::create_directories(folder);
  }
  std::ofstream(host.host_folder + "/IOrvane.ini")
      << "[RECORDERS]\nE=stdio:" << disc_folder << "/backup.iso\n";
  setenv("KESTRUN_HOST_FOLDER", host.host_folder.c_str(), 1);
  setenv("XDG_CONFIG_HOME", host.key_folder.c_str(), 1);

  const std::string parent = fs::path(corpus.root).parent_path().string();
  const std::string base = fs::path(corpus.root).filename().string();
  const std::string tar_gz = scratch + "/baseline.tar.gz";
  const std::string tar_enc = scratch + "/baseline.tar.gz.enc";
  const std::string gz_command =
      "tar czf " + Quoted(tar_gz) + " -C " + Quoted(parent) + " " + Quoted(base);
  const std::string enc_command = "tar cf - -C " + Quoted(parent) + " " + Quoted(base) +
                                  " | gzip | openssl enc -aes-256-cbc -pbkdf2 -pass pass:" +
                                  kBaselinePassword + " -out " + Quoted(tar_enc);
  const char* runs_env = getenv("KESTRUN_BENCH_RUNS");
  const int runs = runs_env != nullptr && atoi(runs_env) > 0 ? atoi(runs_env) : 1;
  if (runs > 1) std::printf("fastest of %d runs each\n", runs);

  RunResult gz, full, again, enc, sealed, disc, folder;
  uint64_t full_bytes = 0, again_bytes = 0, sealed_bytes = 0, disc_bytes = 0, folder_bytes = 0;
  uint64_t again_items = 0;
  for (int run = 0; run < runs; ++run) {
    if (!WriteJob(host, 1, corpus.root, plain_destination, false) ||
        !WriteJob(host, 2, corpus.root, sealed_destination, true)) {
      std::fprintf(stderr, "cannot write the job files under %s\n", host.host_folder.c_str());
      fs::remove_all(scratch);
      return 1;
    }
    RunResult next = RunShell(gz_command);
    gz = run == 0 ? next : Better(gz, next);
    next = RunBackup(1);
    full = run == 0 ? next : Better(full, next);
    full_bytes = BytesUnder(plain_destination);
    next = RunBackup(1);
    again = run == 0 ? next : Better(again, next);
    again_bytes = BytesUnder(plain_destination) - full_bytes;
    again_items = next.stored_items;
    next = RunShell(enc_command);
    enc = run == 0 ? next : Better(enc, next);
    next = RunBackup(2);
    sealed = run == 0 ? next : Better(sealed, next);
    sealed_bytes = BytesUnder(sealed_destination);
    // The folder run is taken again beside the disc run, so both meet the
    // same state of the machine.
    if (!WriteJob(host, 3, corpus.root, disc_folder, false, true) ||
        !WriteJob(host, 4, corpus.root, plain_destination, false)) {
      std::fprintf(stderr, "cannot write the disc job files under %s\n", host.host_folder.c_str());
      fs::remove_all(scratch);
      return 1;
    }
    next = RunBackup(4);
    folder = run == 0 ? next : Better(folder, next);
    folder_bytes = BytesUnder(plain_destination);
    next = RunBackup(3);
    disc = run == 0 ? next : Better(disc, next);
    disc_bytes = BytesUnder(disc_folder);
  }

  std::error_code size_error;
  PrintRun("baseline tar czf", gz, gz.ok ? fs::file_size(tar_gz, size_error) : 0);
  PrintRun("kestrun compressed (full)", full, full_bytes);
  PrintRun("kestrun second run (unchanged)", again, again_bytes);
  if (again.ok) {
    std::printf("  the second run stored %llu items (folders included)\n",
                static_cast<unsigned long long>(again_items));
  }
  PrintRun("baseline tar | gzip | openssl enc", enc, enc.ok ? fs::file_size(tar_enc, size_error) : 0);
  PrintRun("kestrun compressed+encrypted", sealed, sealed_bytes);
  PrintRun("kestrun compressed to a folder", folder, folder_bytes);
  PrintRun("kestrun compressed to a disc image", disc, disc_bytes);

  bool met = true;
  met &= PrintRatio("compressed / tar czf", full, gz, 1.0);
  met &= PrintRatio("compressed+encrypted / tar|gzip|openssl", sealed, enc, 0.9);
  met &= PrintRatio("second unchanged run / first run", again, full, 0.05);
  met &= PrintRatio("disc image / folder", disc, folder, 1.3);
  std::printf("goals %s\n", met ? "all met" : "not all met");

  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  // A missed goal is reported, not an error: only a failed run fails the bench.
  return full.ok && again.ok && sealed.ok && gz.ok && enc.ok && disc.ok && folder.ok ? 0 : 1;
}
