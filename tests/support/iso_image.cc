/*
 * Inspects ISO 9660 images by running command-line tools and parsing what they print. Capture
 * starts each tool and collects its output; IsoFiles and IsoVolumeId pick their values out of that
 * text. InsertedDisc makes an image's files appear at a folder, by mount or by extraction, and its
 * mounted_ flag tells the destructor which of the two to undo.
 */
#include "tests/support/iso_image.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace kestrun_test {
namespace {

// Runs `argv` without a shell; its standard output, and whether it ended
// with status 0.
bool Capture(const std::vector<std::string>& argv, std::string* output) {
  // Output is appended to `*output`, and it is read to its end before waitpid: a child that fills
  // the pipe would block forever if the parent waited first.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return false;
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    if (FILE* null = std::fopen("/dev/null", "w")) dup2(fileno(null), STDERR_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails, so a tool that is not installed ends with 127 and Capture
    // returns false. _exit skips the exit handlers and stdio buffers copied from the parent.
    _exit(127);
  }
  // The parent's copy of the write end has to go, or read would never see end of file.
  close(pipe_fds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof(buffer))) > 0) output->append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::map<std::string, uint64_t> IsoFiles(const std::string& image) {
  std::map<std::string, uint64_t> files;
  std::string listing;
  if (!Capture({"xorriso", "-abort_on", "FAILURE", "-indev", image, "-find", "/", "-type", "f",
                "-exec", "lsdl", "--"},
               &listing)) {
    return files;
  }
  // "-r--r--r--    1 0        0            5000 Dec 18 18:47 '/dir/name'"
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(start, end - start);
    start = end + 1;
    const size_t quote = line.find(" '");
    if (quote == std::string::npos || line.back() != '\'') continue;
    std::vector<std::string> fields;
    size_t pos = 0;
    // Splits off the first five columns, treating a run of spaces as one separator. The sample
    // line gives "-r--r--r--", "1", "0", "0" and "5000", the last being the size.
    while (pos < quote && fields.size() < 5) {
      while (pos < quote && line[pos] == ' ') ++pos;
      const size_t field_end = line.find(' ', pos);
      fields.push_back(line.substr(pos, field_end - pos));
      pos = field_end;
    }
    if (fields.size() < 5) continue;
    // The name starts after the space and the opening quote, and the closing quote is dropped:
    // with `quote` at 40 and a line of 45 characters, 2 characters are taken from position 42.
    files[line.substr(quote + 2, line.size() - quote - 3)] = std::stoull(fields[4]);
  }
  return files;
}

std::string IsoVolumeId(const std::string& image) {
  std::string report;
  if (!Capture({"isoinfo", "-d", "-i", image}, &report)) return "";
  const std::string key = "Volume id: ";
  const size_t at = report.find(key);
  if (at == std::string::npos) return "";
  const size_t end = report.find('\n', at);
  return report.substr(at + key.size(), end - at - key.size());
}

bool IsoToolsPresent() {
  std::string ignored;
  return Capture({"xorriso", "-version"}, &ignored) && Capture({"isoinfo", "-version"}, &ignored);
}

bool CanMountIso() {
  if (geteuid() != 0) return false;
  std::ifstream filesystems("/proc/filesystems");
  std::string line;
  while (std::getline(filesystems, line)) {
    // Lines hold an optional "nodev", a tab and the name, so the end of the line is compared.
    if (line.size() >= 7 && line.compare(line.size() - 7, 7, "iso9660") == 0) return true;
  }
  return false;
}

InsertedDisc::InsertedDisc(const std::string& image, const std::string& folder) : folder_(folder) {
  std::string ignored;
  // Where loop devices are missing the mount fails; the image is read out.
  if (CanMountIso()) {
    mounted_ = Capture({"mount", "-o", "loop,ro", "-t", "iso9660", image, folder}, &ignored);
    ok_ = mounted_;
    if (ok_) return;
  }
  // mounted_ is still false here, which makes the destructor delete the extracted files instead of
  // unmounting.
  ok_ = Capture({"xorriso", "-osirrox", "on", "-indev", image, "-extract", "/", folder}, &ignored);
}

InsertedDisc::~InsertedDisc() {
  std::string ignored;
  if (mounted_) {
    Capture({"umount", folder_}, &ignored);
    return;
  }
  // Extracted files keep the disc's read-only modes; the folder is emptied.
  std::error_code error;
  // Deleting an entry needs write permission on the folder that holds it, so owner rights are
  // added throughout first. Each folder gets them before the iterator steps into it.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_, error)) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, error);
  }
  std::filesystem::permissions(folder_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, error);
  // Only the contents go; the folder itself belongs to the caller and stays.
  for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
    std::filesystem::remove_all(entry.path(), error);
  }
}

}  // namespace kestrun_test
