/*
 * Sends real files, folders, links, FIFOs and device nodes through BackupRead and BackupWrite in a
 * temporary folder, then checks the stream bytes and the entries made from them. ReadWhole and
 * WriteWhole cut the traffic into pieces of a chosen size and finish with the abort call, which is
 * where BackupWrite applies metadata and reports a link or node it could not make. WalkStream and
 * WalkEas take streams apart without the layer's own decoders, so an error shared by encoder and
 * decoder still shows. Raw encrypted streams pass through the Collect and Feed callbacks instead.
 * Checks of owners and device nodes depend on running as root, and some tests skip where the file
 * system lacks user attributes or holes.
 */
#include "platform/backup_stream.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "gtest/gtest.h"
#include "platform/attributes.h"
#include "platform/backup_format.h"
#include "platform/encrypted_raw.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/times.h"
#include "platform/win_error.h"
#include "tests/support/temp_folder.h"

namespace {

// Builds the value from the highest byte down, so 1D 00 00 A0 gives 0xA000001D. The cast to
// unsigned char matters: a signed char of 0x80 or more would extend its sign over the upper bits.
// The caller must make sure that four bytes exist at `at`.
uint32_t U32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  return value;
}
// The low half comes first. The high half is widened before the shift, since shifting a 32-bit
// value by 32 is undefined.
uint64_t U64(const std::string& bytes, size_t at) { return U32(bytes, at) | static_cast<uint64_t>(U32(bytes, at + 4)) << 32; }

// A part of a stream as a reader that knows only the Windows layout sees it.
struct Part {
  uint32_t id;
  uint32_t attributes;
  // Only the data is kept; the name of a part is skipped while walking.
  std::string data;
};

// Walks WIN32_STREAM_ID headers without any of the layer's code.
std::vector<Part> WalkStream(const std::string& stream) {
  std::vector<Part> parts;
  size_t at = 0;
  while (at < stream.size()) {
    // The expectation only records a failure and goes on, so the break below it is what stops the
    // walk from reading a header past the end.
    EXPECT_GE(stream.size() - at, 20u);
    if (stream.size() - at < 20) break;
    Part part{U32(stream, at), U32(stream, at + 4), {}};
    uint64_t size = U64(stream, at + 8);
    uint32_t name_size = U32(stream, at + 16);
    // The name size counts bytes, not UTF-16 units, so it is added as it stands.
    at += 20 + name_size;
    // If the size overruns the stream, this records it and substr cuts the data at the end; `at`
    // then lies past the stream and the loop stops.
    EXPECT_LE(at + size, stream.size());
    part.data = stream.substr(at, static_cast<size_t>(size));
    at += static_cast<size_t>(size);
    parts.push_back(std::move(part));
  }
  return parts;
}

// FILE_FULL_EA_INFORMATION entries as name -> value, walked independently.
std::map<std::string, std::string> WalkEas(const std::string& list) {
  // An entry is a u32 offset to the next one, a flags byte, a name length byte, a u16 value
  // length, the name, a NUL and the value. "user.color" with "blue" takes 8 + 10 + 1 + 4 = 23
  // bytes, so another entry can start at 24. An empty list gives an empty map.
  std::map<std::string, std::string> eas;
  size_t at = 0;
  while (at + 8 <= list.size()) {
    uint32_t next = U32(list, at);
    size_t name_length = static_cast<unsigned char>(list[at + 5]);
    size_t value_length = static_cast<unsigned char>(list[at + 6]) | static_cast<unsigned char>(list[at + 7]) << 8;
    EXPECT_EQ(list[at + 8 + name_length], '\0');
    eas[list.substr(at + 8, name_length)] = list.substr(at + 9 + name_length, value_length);
    // Zero marks the last entry. Without this break the walk would add zero and read the same
    // entry forever.
    if (next == 0) break;
    EXPECT_EQ(next % 4, 0u);
    at += next;
  }
  return eas;
}

// Opened as the backup and the restore open items: a link is the entry.
HANDLE Open(const std::u16string& path, DWORD access, DWORD disposition) {
  // Windows opens a folder only with FILE_FLAG_BACKUP_SEMANTICS, so the same helper can serve
  // files, folders and links.
  return CreateFileW(path.c_str(), access, 0, nullptr, disposition,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The whole stream of `path`, read `chunk` bytes at a time.
std::string ReadWhole(const std::u16string& path, DWORD chunk, BOOL security) {
  HANDLE file = Open(path, GENERIC_READ, OPEN_EXISTING);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  std::string stream;
  // The null pointer makes the first BackupRead create its state; the same variable has to go into
  // each later call, as the position in the stream lives there.
  void* context = nullptr;
  std::vector<BYTE> buffer(chunk);
  for (;;) {
    DWORD read = 0;
    EXPECT_TRUE(BackupRead(file, buffer.data(), chunk, &read, FALSE, security, &context));
    // BackupRead clears the count before it can fail, so this ends the loop after an error as well
    // as at the end of the stream.
    if (read == 0) break;
    stream.append(reinterpret_cast<char*>(buffer.data()), read);
  }
  // The abort call looks at neither buffer nor count, so both may be null; it frees the context
  // and nulls the pointer.
  EXPECT_TRUE(BackupRead(file, nullptr, 0, nullptr, TRUE, security, &context));
  EXPECT_EQ(context, nullptr);
  CloseHandle(file);
  return stream;
}

// Writes `stream` into `path` `chunk` bytes at a time. The Win32 error of
// the first failure, or ERROR_SUCCESS.
DWORD WriteWhole(const std::u16string& path, const std::string& stream, size_t chunk, bool folder = false) {
  // CREATE_ALWAYS makes files, not folders, so the folder has to exist before it is opened. A
  // failure here surfaces in the open that follows.
  if (folder) CreateDirectoryW(path.c_str(), nullptr);
  HANDLE file = Open(path, GENERIC_WRITE, folder ? OPEN_EXISTING : CREATE_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  void* context = nullptr;
  DWORD error = ERROR_SUCCESS;
  for (size_t at = 0; at < stream.size() && error == ERROR_SUCCESS; at += chunk) {
    // The last piece may be shorter: a stream of 10 bytes with a chunk of 4 goes in as 4, 4 and 2.
    size_t length = std::min(chunk, stream.size() - at);
    DWORD written = 0;
    if (!BackupWrite(file, reinterpret_cast<const BYTE*>(stream.data() + at), static_cast<DWORD>(length), &written,
                     FALSE, FALSE, &context)) {
      error = GetLastError();
    }
  }
  // The abort call stands first in the condition so that it runs even after a failed write;
  // otherwise the context would leak. It must also come before CloseHandle, because the metadata
  // is applied through the handle. Its error counts only when no earlier one was seen.
  if (!BackupWrite(file, nullptr, 0, nullptr, TRUE, FALSE, &context) && error == ERROR_SUCCESS) {
    error = GetLastError();
  }
  CloseHandle(file);
  return error;
}

// A file that cannot be opened reads as an empty string, so comparing with content that is not
// empty also proves that the file exists.
std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Attribute(const std::string& path, const char* name) {
  char value[256];
  ssize_t n = getxattr(path.c_str(), name, value, sizeof(value));
  return n < 0 ? "<none>" : std::string(value, static_cast<size_t>(n));
}

// Gives each test a source file with the traits that are easily lost: setuid, an empty attribute,
// a NUL in the content and, as root, a foreign owner.
class BackupStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = folder_.Linux("source.bin");
    // 11 + 100000 + 4 = 100015 bytes, more than one piece even at the largest chunk of 65536. The
    // explicit length 4 is needed because the literal begins with a NUL, where a plain conversion
    // would stop.
    content_ = std::string("first line\n") + std::string(100000, 'z') + std::string("\0end", 4);
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before anything else touches it.
    std::ofstream(source_, std::ios::binary) << content_;
    chmod(source_.c_str(), 04750);
    if (setxattr(source_.c_str(), "user.color", "blue", 4, 0) != 0 ||
        setxattr(source_.c_str(), "user.empty", "", 0, 0) != 0) {
      // A skip in SetUp keeps the test body from running too.
      GTEST_SKIP() << "no user extended attributes here";
    }
    // Only root may give a file away. User and group differ from each other, so swapping them
    // would be noticed.
    if (geteuid() == 0) {
      ASSERT_EQ(chown(source_.c_str(), 65534, 65533), 0);
    }
    chmod(source_.c_str(), 04750);  // chown clears setuid
  }
  kestrun_test::TempFolder folder_;
  std::string source_;
  std::string content_;
};

TEST_F(BackupStreamTest, ReadsAsTheWindowsFormat) {
  // With 7 bytes a call, even the 20-byte headers are split, so reading has to resume in the
  // middle of one.
  std::string stream = ReadWhole(folder_.Windows("source.bin"), 7, TRUE);
  std::vector<Part> parts = WalkStream(stream);
  ASSERT_EQ(parts.size(), 3u);
  struct stat st;
  ASSERT_EQ(stat(source_.c_str(), &st), 0);

  EXPECT_EQ(parts[0].id, BACKUP_SECURITY_DATA);
  EXPECT_EQ(parts[0].attributes, STREAM_CONTAINS_SECURITY);
  const std::string& sd = parts[0].data;
  // A SID with two subauthorities takes 8 + 2 * 4 = 16 bytes, so the descriptor is 20 + 16 + 16 =
  // 52. The owner SID begins at 20 with the uid at 32, and the group SID at 36 with the gid at 48.
  ASSERT_EQ(sd.size(), 52u);
  EXPECT_EQ(sd[0], 1);                                          // revision
  // The control word fills the upper half of this u32. Being exactly 0x8000, it also shows that no
  // access list is flagged as present.
  EXPECT_EQ(U32(sd, 0) >> 16, 0x8000u);                         // self-relative
  ASSERT_EQ(U32(sd, 4), 20u);                                   // owner SID offset
  // The six authority bytes are big-endian, unlike the other numbers here, so 22 (0x16) stands
  // last.
  EXPECT_EQ(sd.substr(20, 8), std::string("\x01\x02\0\0\0\0\0\x16", 8));  // S-1-22
  EXPECT_EQ(U32(sd, 28), 1u);
  EXPECT_EQ(U32(sd, 32), st.st_uid);
  EXPECT_EQ(U32(sd, 44), 2u);
  EXPECT_EQ(U32(sd, 48), st.st_gid);

  EXPECT_EQ(parts[1].id, BACKUP_EA_DATA);
  std::map<std::string, std::string> eas = WalkEas(parts[1].data);
  // The whole mode travels, file type included: 0104750 for this file, not just 04750.
  EXPECT_EQ(U32(eas["$LXMOD"], 0), st.st_mode);
  EXPECT_EQ(U32(eas["$LXUID"], 0), st.st_uid);
  EXPECT_EQ(U32(eas["$LXGID"], 0), st.st_gid);
  EXPECT_EQ(eas["user.color"], "blue");
  // Counted rather than looked up, because operator[] would create a missing entry with an empty
  // value and hide the loss.
  EXPECT_EQ(eas.count("user.empty"), 1u);
  EXPECT_EQ(eas.count("$LXDEV"), 0u);

  EXPECT_EQ(parts[2].id, BACKUP_DATA);
  EXPECT_EQ(parts[2].data, content_);
  // Without security processing the first part is left out.
  EXPECT_EQ(WalkStream(ReadWhole(folder_.Windows("source.bin"), 65536, FALSE)).front().id, BACKUP_EA_DATA);
}

TEST_F(BackupStreamTest, WrittenBackItIsTheSameFile) {
  std::string stream = ReadWhole(folder_.Windows("source.bin"), 4096, TRUE);
  // Pieces of 1 and 3 bytes split headers and EA entries, while 65536 puts several parts into one
  // call; the result may not depend on the cut.
  for (size_t chunk : {size_t{1}, size_t{3}, size_t{65536}}) {
    std::string target = folder_.Linux("copy-" + std::to_string(chunk));
    ASSERT_EQ(WriteWhole(folder_.Windows("copy-" + std::to_string(chunk)), stream, chunk), ERROR_SUCCESS);
    EXPECT_EQ(Content(target), content_);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // As root this also guards an order: the mode has to be set after the owner, since a later
    // chown would clear the setuid bit.
    EXPECT_EQ(st.st_mode & 07777, 04750u) << chunk;
    EXPECT_EQ(Attribute(target, "user.color"), "blue");
    EXPECT_EQ(Attribute(target, "user.empty"), "");
    if (geteuid() == 0) {
      EXPECT_EQ(st.st_uid, 65534u);
      EXPECT_EQ(st.st_gid, 65533u);
    }
  }
}

TEST_F(BackupStreamTest, FoldersKeepModeAndAttributesWithoutData) {
  std::string source = folder_.Linux("dir");
  mkdir(source.c_str(), 0705);
  // The mode given to mkdir is narrowed by the umask (077 would leave 0700), so it is set again
  // exactly.
  chmod(source.c_str(), 0705);
  setxattr(source.c_str(), "user.tag", "t", 1, 0);
  std::string stream = ReadWhole(folder_.Windows("dir"), 100, FALSE);
  std::vector<Part> parts = WalkStream(stream);
  // Only the EA part is left: security was not asked for, and a folder has no content.
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].id, BACKUP_EA_DATA);
  ASSERT_EQ(WriteWhole(folder_.Windows("dir-copy"), stream, 5, true), ERROR_SUCCESS);
  struct stat st;
  ASSERT_EQ(stat(folder_.Linux("dir-copy").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0705u);
  EXPECT_EQ(Attribute(folder_.Linux("dir-copy"), "user.tag"), "t");
}

TEST_F(BackupStreamTest, EveryAttributeIsCarriedWhenTheNamesAreLong) {
  // More names than the first guess of the listing holds.
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 40; ++i) {
    // The letters repeat after 26 names, and the number at the end keeps them distinct. With their
    // terminators the 40 names take 1910 bytes in a listing.
    std::string name = "user." + std::string(40, static_cast<char>('a' + i % 26)) + std::to_string(i);
    std::string value = std::to_string(i * i);
    ASSERT_EQ(setxattr(source_.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << name;
    expected[name] = value;
  }
  std::map<std::string, std::string> eas =
      WalkEas(WalkStream(ReadWhole(folder_.Windows("source.bin"), 4096, FALSE))[0].data);
  for (const auto& [name, value] : expected) EXPECT_EQ(eas[name], value) << name;
  EXPECT_EQ(eas["user.color"], "blue");
}

TEST_F(BackupStreamTest, SecurityIsNotAppliedAndUnknownPartsArePassedOver) {
  std::string stream;
  std::string sd = EncodeUnixSecurityDescriptor(12345, 12345);
  stream += EncodeStreamHeader(BACKUP_SECURITY_DATA, STREAM_CONTAINS_SECURITY, sd.size()) + sd;
  // The size of 6 covers only "hidden"; the name is counted separately in the header. The part's
  // id is not one that BackupWrite sends to the file, so its bytes are dropped.
  stream += EncodeStreamHeader(BACKUP_ALTERNATE_DATA, 0, 6, u":x:$DATA") + "hidden";
  stream += EncodeStreamHeader(BACKUP_DATA, 0, 5) + "hello";
  // The type bits say regular file, so the file is not replaced when this part ends. The mode
  // waits for the abort call, which is why the EA part may come after the data.
  std::string eas = EncodeEaList({{0, "$LXMOD", EncodeU32(0100600)}, {0, "NTFS.EA", "v"}});
  stream += EncodeStreamHeader(BACKUP_EA_DATA, 0, eas.size()) + eas;
  // The size is 8 bytes of offset plus 3 of data. The offset is 10 while "hello" ends at 5, so
  // bytes 5 to 9 become a hole that reads as zeros and the file is 13 bytes long. Pieces of 2
  // bytes spread the offset over several calls.
  stream += EncodeStreamHeader(BACKUP_SPARSE_BLOCK, 0, 8 + 3) + std::string("\x0A\0\0\0\0\0\0\0", 8) + "abc";
  ASSERT_EQ(WriteWhole(folder_.Windows("made"), stream, 2), ERROR_SUCCESS);
  EXPECT_EQ(Content(folder_.Linux("made")), std::string("hello\0\0\0\0\0abc", 13));
  struct stat st;
  ASSERT_EQ(stat(folder_.Linux("made").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The descriptor names 12345 and the EA list has no owner, so the file stays with the account
  // that created it.
  EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(BackupStreamTest, DamagedStreamsAndShrunkFilesFail) {
  std::string bad_eas = EncodeEaList({{0, "user.a", "1"}, {0, "user.b", "2"}});
  // Each entry takes 8 + 6 + 1 + 1 = 16 bytes, so the first offset was 16 in a list of 32 bytes.
  bad_eas[0] = 100;  // the next entry would lie outside the part
  std::string stream = EncodeStreamHeader(BACKUP_EA_DATA, 0, bad_eas.size()) + bad_eas;
  EXPECT_EQ(WriteWhole(folder_.Windows("bad"), stream, 64), ERROR_INVALID_DATA);
  // 40000 UTF-16 units are 80000 bytes, above the limit of 65536, so the stream is refused as soon
  // as its header is complete.
  EXPECT_EQ(WriteWhole(folder_.Windows("bad2"), EncodeStreamHeader(BACKUP_DATA, 0, 1, std::u16string(40000, u'n')), 64),
            ERROR_INVALID_DATA);

  HANDLE file = Open(folder_.Windows("source.bin"), GENERIC_READ, OPEN_EXISTING);
  void* context = nullptr;
  BYTE buffer[64];
  DWORD read = 0;
  // This first call fixes the size the stream will announce. The truncation has to come after it;
  // before it, the stream would simply describe a file of 10 bytes.
  ASSERT_TRUE(BackupRead(file, buffer, sizeof(buffer), &read, FALSE, FALSE, &context));
  ASSERT_EQ(truncate(source_.c_str(), 10), 0);
  // The loop also stops if the stream ends normally, and then `ok` is still TRUE and the check
  // below fails.
  BOOL ok = TRUE;
  while (ok && read > 0) ok = BackupRead(file, buffer, sizeof(buffer), &read, FALSE, FALSE, &context);
  EXPECT_FALSE(ok);
  EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
  BackupRead(file, nullptr, 0, nullptr, TRUE, FALSE, &context);
  CloseHandle(file);
}

// Plays both ends of a raw transfer: Collect appends to `bytes`, and Feed hands them out from `at`
// onwards.
struct Collected {
  std::string bytes;
  size_t at = 0;
};

DWORD Collect(BYTE* data, void* context, ULONG length) {
  static_cast<Collected*>(context)->bytes.append(reinterpret_cast<char*>(data), length);
  return ERROR_SUCCESS;
}
// On entry `length` is the room in the buffer, on return the number of bytes given, and zero tells
// the importer that the data is over. At most 1000 bytes go out per call, so 2500 bytes arrive as
// 1000, 1000, 500 and 0.
DWORD Feed(BYTE* data, void* context, ULONG* length) {
  auto* source = static_cast<Collected*>(context);
  ULONG n = std::min<ULONG>(std::min<ULONG>(*length, 1000), static_cast<ULONG>(source->bytes.size() - source->at));
  memcpy(data, source->bytes.data() + source->at, n);
  source->at += n;
  *length = n;
  return ERROR_SUCCESS;
}

using kestrun_test::ScopedKeyHome;

// Takes the stream by value, so that Feed moves the position of a copy and the same export can be
// imported several times.
DWORD ImportInto(const std::u16string& path, Collected stream) {
  void* raw = nullptr;
  DWORD opened = OpenEncryptedFileRawW(path.c_str(), CREATE_FOR_IMPORT, &raw);
  if (opened != ERROR_SUCCESS) return opened;
  DWORD result = WriteEncryptedFileRaw(Feed, &stream, raw);
  CloseEncryptedFileRaw(raw);
  return result;
}

TEST_F(BackupStreamTest, RawStreamsAreSealedForTheAccountThatExportsThem) {
  ASSERT_EQ(setxattr(source_.c_str(), "user.kestrun.efs", "1", 1, 0), 0);
  Collected exported;
  {
    // The block ends the owner's key home before the stranger's begins. The owner's folder is used
    // again further down, and the export must still open with what was left in it.
    ScopedKeyHome owner(folder_.Linux("owner"));
    void* raw = nullptr;
    ASSERT_EQ(OpenEncryptedFileRawW(folder_.Windows("source.bin").c_str(), 0, &raw), ERROR_SUCCESS);
    ASSERT_EQ(ReadEncryptedFileRaw(Collect, &exported, raw), ERROR_SUCCESS);
    CloseEncryptedFileRaw(raw);
  }
  // No plaintext: neither the content nor the attributes show.
  EXPECT_EQ(exported.bytes.find("zzzzzzzz"), std::string::npos);
  EXPECT_EQ(exported.bytes.find("blue"), std::string::npos);

  {
    ScopedKeyHome stranger(folder_.Linux("stranger"));
    EXPECT_EQ(ImportInto(folder_.Windows("stranger-copy"), exported), ERROR_INVALID_DATA);
  }
  ScopedKeyHome owner(folder_.Linux("owner"));
  // A stream cut short, or with a chunk dropped, is refused.
  Collected cut{exported.bytes.substr(0, exported.bytes.size() - 1), 0};
  EXPECT_EQ(ImportInto(folder_.Windows("cut-copy"), cut), ERROR_INVALID_DATA);
  // After the 8-byte magic each chunk is a little-endian u32 length and its bytes, so the second
  // chunk starts at 12 + first. The top byte is widened before the shift because 128 or more would
  // not fit an int.
  const uint32_t first = static_cast<unsigned char>(exported.bytes[8]) | static_cast<unsigned char>(exported.bytes[9]) << 8 |
                         static_cast<unsigned char>(exported.bytes[10]) << 16 |
                         static_cast<uint32_t>(static_cast<unsigned char>(exported.bytes[11])) << 24;
  ASSERT_LT(12 + first, exported.bytes.size()) << "the stream has more than one chunk";
  // Keeps the magic and goes on with the second chunk, so the framing still reads correctly and
  // only the missing chunk can give the damage away.
  Collected dropped{exported.bytes.substr(0, 8) + exported.bytes.substr(12 + first), 0};
  EXPECT_EQ(ImportInto(folder_.Windows("dropped-copy"), dropped), ERROR_INVALID_DATA);

  // The undamaged export imports under the same key home, which shows that the refusals above came
  // from the changes to the bytes.
  ASSERT_EQ(ImportInto(folder_.Windows("owner-copy"), exported), ERROR_SUCCESS);
  EXPECT_EQ(Content(folder_.Linux("owner-copy")), content_);
  EXPECT_EQ(Attribute(folder_.Linux("owner-copy"), "user.color"), "blue");
}

TEST_F(BackupStreamTest, RawStreamsRoundTripAndForeignOnesAreKeptVerbatim) {
  ScopedKeyHome account(folder_.Linux("account"));
  ASSERT_EQ(setxattr(source_.c_str(), "user.kestrun.efs", "1", 1, 0), 0);
  void* raw = nullptr;
  ASSERT_EQ(OpenEncryptedFileRawW(folder_.Windows("source.bin").c_str(), 0, &raw), ERROR_SUCCESS);
  Collected exported;
  ASSERT_EQ(ReadEncryptedFileRaw(Collect, &exported, raw), ERROR_SUCCESS);
  CloseEncryptedFileRaw(raw);
  EXPECT_TRUE(exported.bytes.starts_with(kRawStreamMagic));

  ASSERT_EQ(OpenEncryptedFileRawW(folder_.Windows("raw-copy").c_str(), CREATE_FOR_IMPORT, &raw), ERROR_SUCCESS);
  ASSERT_EQ(WriteEncryptedFileRaw(Feed, &exported, raw), ERROR_SUCCESS);
  CloseEncryptedFileRaw(raw);
  EXPECT_EQ(Content(folder_.Linux("raw-copy")), content_);
  // The attribute has to travel with the content, and the copy must also report itself as
  // encrypted through the Windows attributes.
  EXPECT_EQ(Attribute(folder_.Linux("raw-copy"), "user.kestrun.efs"), "1");
  EXPECT_EQ(GetFileAttributesW(folder_.Windows("raw-copy").c_str()) & FILE_ATTRIBUTE_ENCRYPTED,
            FILE_ATTRIBUTE_ENCRYPTED);

  Collected foreign{std::string("KSTR") + std::string(5000, '\x7f'), 0};  // starts like the framing, is not
  ASSERT_EQ(OpenEncryptedFileRawW(folder_.Windows("foreign").c_str(), CREATE_FOR_IMPORT, &raw), ERROR_SUCCESS);
  ASSERT_EQ(WriteEncryptedFileRaw(Feed, &foreign, raw), ERROR_SUCCESS);
  CloseEncryptedFileRaw(raw);
  EXPECT_EQ(Content(folder_.Linux("foreign")), foreign.bytes);

  // The open itself fails here, so there is no raw context to close.
  EXPECT_EQ(OpenEncryptedFileRawW(folder_.Windows("no/such/folder/x").c_str(), CREATE_FOR_IMPORT, &raw),
            ERROR_PATH_NOT_FOUND);

  // A stream of the earlier, unsealed framing still imports as it did.
  Collected plain{std::string(kPlainRawStreamMagic) + ReadWhole(folder_.Windows("source.bin"), 4096, FALSE), 0};
  // This stream is the plain magic followed directly by a bare backup stream, with no chunk
  // lengths between.
  ASSERT_EQ(ImportInto(folder_.Windows("plain-copy"), plain), ERROR_SUCCESS);
  EXPECT_EQ(Content(folder_.Linux("plain-copy")), content_);
}

}  // namespace

namespace {

// Sets no user attributes, so these tests also run on file systems where BackupStreamTest skips.
class EntryKindsTest : public ::testing::Test {
 protected:
  kestrun_test::TempFolder folder_;
};

// Reads the link without following it. readlink adds no terminator, so the string is built from
// the returned length.
std::string LinkTarget(const std::string& path) {
  char buffer[4096];
  ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
  return n < 0 ? "<not a link>" : std::string(buffer, static_cast<size_t>(n));
}

TEST_F(EntryKindsTest, LinksTravelAsReparsePartsAndComeBackUnresolved) {
  folder_.WriteFile("file", "content");
  folder_.MakeFolder("folder");
  // Targets that exist would betray a link being followed, missing ones a need to resolve it, and
  // the bytes FF FE, which are not UTF-8, a conversion of the text.
  const std::string targets[] = {"file", "folder", "nowhere", "../../x", "/absolute/elsewhere",
                                 "with space/\xFF\xFE raw"};
  for (size_t i = 0; i < std::size(targets); ++i) {
    const std::string& target = targets[i];
    const std::string name = "link" + std::to_string(i);
    ASSERT_EQ(symlink(target.c_str(), folder_.Linux(name).c_str()), 0);
    if (geteuid() == 0) {
      ASSERT_EQ(lchown(folder_.Linux(name).c_str(), 65534, 65533), 0);
    }
    std::string stream = ReadWhole(folder_.Windows(name), 3, FALSE);
    std::vector<Part> parts = WalkStream(stream);
    ASSERT_EQ(parts.size(), 2u) << target;
    EXPECT_EQ(parts[0].id, BACKUP_EA_DATA);
    EXPECT_EQ(U32(WalkEas(parts[0].data)["$LXMOD"], 0) & S_IFMT, static_cast<uint32_t>(S_IFLNK));
    // WSL's layout: tag, data length, reserved, version 2, the target bytes.
    EXPECT_EQ(parts[1].id, BACKUP_REPARSE_DATA);
    const std::string& reparse = parts[1].data;
    // 8 bytes of reparse header and 4 of version precede the target: "file" gives 16 bytes in all,
    // with a data length of 8.
    ASSERT_EQ(reparse.size(), 12 + target.size()) << target;
    EXPECT_EQ(U32(reparse, 0), 0xA000001Du);
    // Reads the u16 length and the u16 reserved field together, so it matches only if the reserved
    // bytes are zero.
    EXPECT_EQ(U32(reparse, 4), 4 + target.size());  // length, then 2 reserved bytes
    EXPECT_EQ(U32(reparse, 8), 2u);
    EXPECT_EQ(reparse.substr(12), target);

    const std::string copy = "copy" + std::to_string(i);
    HANDLE h = Open(folder_.Windows(copy), GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    void* context = nullptr;
    DWORD written = 0;
    // The whole stream goes in at once and the context is left open. The link is made when its
    // part completes, so the handle can be used on it before the abort call.
    ASSERT_TRUE(BackupWrite(h, reinterpret_cast<const BYTE*>(stream.data()), static_cast<DWORD>(stream.size()),
                            &written, FALSE, FALSE, &context));
    // The handle is now on the link: its times are the link's own.
    const FILETIME when = FileTimeFromTimespec({1234567890, 123456700});
    EXPECT_TRUE(SetFileTime(h, nullptr, &when, &when));
    EXPECT_TRUE(BackupWrite(h, nullptr, 0, nullptr, TRUE, FALSE, &context));
    CloseHandle(h);
    EXPECT_EQ(LinkTarget(folder_.Linux(copy)), target);
    struct stat st;
    ASSERT_EQ(lstat(folder_.Linux(copy).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
    // FILETIME counts in steps of 100 ns; the chosen nanoseconds are a multiple of 100 and come
    // back exactly.
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456700);
    if (geteuid() == 0) {
      EXPECT_EQ(st.st_uid, 65534u);
      EXPECT_EQ(st.st_gid, 65533u);
    }
  }
  // Nothing a link points to was made or changed.
  EXPECT_FALSE(std::filesystem::exists(folder_.Linux("nowhere")));
  EXPECT_EQ(Content(folder_.Linux("file")), "content");
  struct stat st;
  ASSERT_EQ(stat(folder_.Linux("file").c_str(), &st), 0);
  // stat follows links, so this sees the file that link0 names; its time would have changed had
  // SetFileTime gone through the link.
  EXPECT_NE(st.st_mtim.tv_sec, 1234567890);
}

TEST_F(EntryKindsTest, FifosAndDeviceNodesAreMadeAgain) {
  ASSERT_EQ(mkfifo(folder_.Linux("fifo").c_str(), 0640), 0);
  chmod(folder_.Linux("fifo").c_str(), 0640);
  std::string stream = ReadWhole(folder_.Windows("fifo"), 64, FALSE);
  // A FIFO has no content part; its type travels in the mode alone.
  ASSERT_EQ(WalkStream(stream).size(), 1u);
  ASSERT_EQ(WriteWhole(folder_.Windows("fifo-copy"), stream, 5), ERROR_SUCCESS);
  struct stat st;
  ASSERT_EQ(lstat(folder_.Linux("fifo-copy").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A character device of the numbers of /dev/null, written by hand so that
  // the same stream serves with and without root.
  std::string eas = EncodeEaList({{0, "$LXUID", EncodeU32(0)}, {0, "$LXGID", EncodeU32(0)},
                                  {0, "$LXMOD", EncodeU32(S_IFCHR | 0620)},
                                  {0, "$LXDEV", EncodeU32(1) + EncodeU32(3)}});
  std::string device = EncodeStreamHeader(BACKUP_EA_DATA, 0, eas.size()) + eas;
  const DWORD result = WriteWhole(folder_.Windows("device"), device, 7);
  if (geteuid() != 0) {
    // The stream itself is taken without error. The failure is held back in the context and comes
    // out of the abort call that WriteWhole makes at the end.
    EXPECT_EQ(result, ERROR_PRIVILEGE_NOT_HELD);
    EXPECT_NE(lstat(folder_.Linux("device").c_str(), &st), 0) << "no empty file stays behind";
    return;
  }
  ASSERT_EQ(result, ERROR_SUCCESS);
  ASSERT_EQ(lstat(folder_.Linux("device").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_rdev, makedev(1, 3));
  EXPECT_EQ(st.st_mode & 07777, 0620u);
  // Read back, it carries its numbers.
  EXPECT_EQ(WalkEas(WalkStream(ReadWhole(folder_.Windows("device"), 64, FALSE))[0].data)["$LXDEV"],
            EncodeU32(1) + EncodeU32(3));
}

TEST_F(EntryKindsTest, HolesCostNothingAndComeBack) {
  constexpr off_t kSize = 64 << 20;
  const std::string source = folder_.WriteFile("sparse", "");
  ASSERT_EQ(truncate(source.c_str(), kSize), 0);
  {
    // Opening for both reading and writing keeps the length set by truncate; writing alone would
    // empty the file. The block closes the stream, so the data is flushed before the file is
    // examined.
    std::fstream out(source, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(1 << 20);
    out << std::string(8192, 'a');
    out.seekp(40 << 20);
    out << std::string(4096, 'b');
  }
  struct stat st;
  ASSERT_EQ(stat(source.c_str(), &st), 0);
  // st_blocks counts units of 512 bytes, whatever the block size of the file system.
  if (st.st_blocks * 512 >= kSize) GTEST_SKIP() << "this file system keeps no holes";
  std::string stream = ReadWhole(folder_.Windows("sparse"), 65536, FALSE);
  EXPECT_LT(stream.size(), 64u * 1024) << "holes are not stored";
  std::vector<Part> parts = WalkStream(stream);
  // The EA part, the empty BACKUP_DATA, two stretches of data and the closing block make five.
  // More are allowed, as the file system decides how it reports its stretches.
  ASSERT_GE(parts.size(), 5u);
  EXPECT_EQ(parts[1].id, BACKUP_DATA);
  EXPECT_EQ(parts[1].attributes, STREAM_SPARSE_ATTRIBUTE);
  EXPECT_TRUE(parts[1].data.empty());
  for (size_t i = 2; i < parts.size(); ++i) EXPECT_EQ(parts[i].id, BACKUP_SPARSE_BLOCK);
  // The last block is the size alone: the file ends in a hole.
  EXPECT_EQ(parts.back().data, std::string(reinterpret_cast<const char*>(&kSize), 8));

  ASSERT_EQ(WriteWhole(folder_.Windows("sparse-copy"), stream, 1000), ERROR_SUCCESS);
  struct stat copy;
  ASSERT_EQ(stat(folder_.Linux("sparse-copy").c_str(), &copy), 0);
  EXPECT_EQ(copy.st_size, kSize);
  EXPECT_LE(copy.st_blocks, st.st_blocks) << "the holes stay holes";
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of 64 MiB.
  EXPECT_TRUE(Content(folder_.Linux("sparse-copy")) == Content(source));
}

TEST_F(EntryKindsTest, SecondNamesAreNamedInTheStream) {
  std::string stream = EncodeHardLinkStream(u"C:\\data\\first name");
  HANDLE h = Open(folder_.Windows("second"), GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  void* context = nullptr;
  DWORD written = 0;
  ASSERT_TRUE(BackupWrite(h, reinterpret_cast<const BYTE*>(stream.data()), static_cast<DWORD>(stream.size()),
                          &written, FALSE, FALSE, &context));
  // Has to be asked before the abort call, which frees the context that holds the path.
  EXPECT_EQ(BackupWriteHardLinkSource(context), u"C:\\data\\first name");
  // The stream has no EA part, so ending it applies no metadata. BackupWrite makes no link itself:
  // the empty file stays, and acting on the path is up to the caller.
  EXPECT_TRUE(BackupWrite(h, nullptr, 0, nullptr, TRUE, FALSE, &context));
  CloseHandle(h);
  std::vector<Part> parts = WalkStream(stream);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(U32(parts[0].data, 0), IO_REPARSE_TAG_KESTRUN_HARDLINK);
}

}  // namespace
