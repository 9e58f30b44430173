// The floor of a compressed backup: the least a single-thread backup over
// zlib has to do, as one plain program to time beside kestrun in the same
// run (bench/compare).
//
//   zlib_floor SOURCE_FOLDER OUTPUT_FILE
//
// Walks SOURCE_FOLDER (folders opened relative to their parent, files
// relative to their folder, links not followed), reads every regular file in
// 3 MiB passes, deflates it as one raw deflate stream at zlib's default
// level (window bits -15, memory level 8), hands the output out in 16 KiB
// chunks, keeps the CRC-32 of every chunk and appends the chunks to
// OUTPUT_FILE through a 1 MiB buffer. No catalog, no records, no trailer.
// Prints the counts of files, bytes read and bytes written.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kReadPass = 3 << 20;
constexpr size_t kChunk = 16384;
constexpr size_t kWriteBuffer = 1 << 20;

struct Floor {
  int output = -1;
  z_stream zlib{};
  std::vector<unsigned char> pass = std::vector<unsigned char>(kReadPass);
  std::vector<unsigned char> chunk = std::vector<unsigned char>(kChunk);
  std::vector<unsigned char> pending = std::vector<unsigned char>(kWriteBuffer);
  size_t pending_size = 0;
  unsigned long crc = 0;
  unsigned long long files = 0, read_bytes = 0, written = 0;
  bool failed = false;

  void Flush() {
    size_t at = 0;
    while (at < pending_size) {
      ssize_t n = write(output, pending.data() + at, pending_size - at);
      if (n < 0) {
        if (errno == EINTR) continue;
        perror("write");
        failed = true;
        return;
      }
      at += static_cast<size_t>(n);
    }
    written += pending_size;
    pending_size = 0;
  }

  void Emit(const unsigned char* data, size_t length) {
    crc = crc32_z(crc, data, length);
    if (pending_size + length > pending.size()) Flush();
    std::memcpy(pending.data() + pending_size, data, length);
    pending_size += length;
  }

  // Runs deflate over the current input, emitting every full chunk (and, at
  // the end, the rest).
  void Deflate(int flush) {
    int result;
    do {
      zlib.next_out = chunk.data();
      zlib.avail_out = kChunk;
      result = deflate(&zlib, flush);
      const size_t produced = kChunk - zlib.avail_out;
      if (produced > 0) Emit(chunk.data(), produced);
    } while (zlib.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
  }

  void File(int folder, const char* name) {
    const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    ++files;
    crc = 0;
    deflateReset(&zlib);
    for (;;) {
      const ssize_t n = read(fd, pass.data(), pass.size());
      if (n <= 0) break;
      read_bytes += static_cast<unsigned long long>(n);
      zlib.next_in = pass.data();
      zlib.avail_in = static_cast<uInt>(n);
      Deflate(Z_NO_FLUSH);
    }
    Deflate(Z_FINISH);
    close(fd);
  }

  void Folder(int fd) {
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
      close(fd);
      return;
    }
    while (const dirent* entry = readdir(dir)) {
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        const int sub = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) Folder(sub);
      } else if (type == DT_REG) {
        File(dirfd(dir), name);
      }
    }
    closedir(dir);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SOURCE_FOLDER OUTPUT_FILE\n", argv[0]);
    return 2;
  }
  Floor floor;
  if (deflateInit2(&floor.zlib, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    std::fprintf(stderr, "zlib_floor: deflateInit2 failed\n");
    return 1;
  }
  floor.output = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (floor.output < 0) {
    perror(argv[2]);
    return 1;
  }
  const int root = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    perror(argv[1]);
    return 1;
  }
  floor.Folder(root);
  floor.Flush();
  deflateEnd(&floor.zlib);
  if (close(floor.output) != 0) floor.failed = true;
  std::printf("files %llu, read %llu bytes, wrote %llu bytes, last crc %08lx\n", floor.files,
              floor.read_bytes, floor.written, floor.crc);
  return floor.failed ? 1 : 0;
}
