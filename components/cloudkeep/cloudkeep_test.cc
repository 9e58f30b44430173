// The online-storage client against both kinds of bucket: the local folder
// (the default) and a real S3 server on loopback. What was stored is checked
// with an independent reader: the file itself, or s3cmd.
#include "components/cloudkeep/cloudkeep.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "base/text.h"
#include "components/cloudkeep/cloud_settings.h"
#include "components/cloudkeep/s3_request.h"
#include "platform/win_error.h"
#include "tests/support/s3_server.h"
#include "tests/support/temp_folder.h"

namespace {

using kestrun_test::S3Client;
using kestrun_test::S3Server;
using kestrun_test::ScopedHostFolder;
using kestrun_test::TempFolder;

// Lets the DWORD error constants be compared with the signed results of the calls without a sign
// mismatch.
constexpr int32_t E(DWORD error) { return static_cast<int32_t>(error); }

// A xorshift generator with a fixed start, so equal sizes give equal bytes and a failure can be
// repeated. The start must not be zero, because the shifts and exclusive-ors would then yield
// zeros for ever. Varied bytes make a misplaced or repeated block show up in a comparison.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 2463534242u;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state);
  }
  return bytes;
}

// An environment variable set for a scope.
class ScopedEnv {
 public:
  // The old value is copied before setenv, which may invalidate the pointer getenv returned. Only
  // the pointer to the name is kept, so the name must outlive the scope; string literals do.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) previous_ = old;
    setenv(name, value.c_str(), 1);
  }
  // An unset variable and an empty one are different states, so a variable that was unset is
  // removed again and not left empty.
  ~ScopedEnv() {
    if (previous_) {
      setenv(name_, previous_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

// Frees through the client's own call, so each test also exercises DestroyS3FileObject. That call
// clears only the local copy of the pointer; unique_ptr forgets its own.
struct Deleter {
  void operator()(S3FileObject* object) const { DestroyS3FileObject(&object); }
};
using Object = std::unique_ptr<S3FileObject, Deleter>;

// A failed creation gives a null Object with the code in `result`. Callers must look at one of
// them before using the object.
Object MakeObject(int32_t* result) {
  S3FileObject* object = nullptr;
  *result = CreateS3FileObject(&object);
  return Object(object);
}

// Offers the bytes in slices of at most `slice`, which must be positive, and moves on by what was
// taken, since a write may take less than offered. The upload stays open; Finish stores it.
int32_t WriteAll(S3FileObject& object, const std::string& bytes, size_t slice) {
  for (size_t at = 0; at < bytes.size();) {
    DWORD taken = 0;
    const DWORD count = static_cast<DWORD>(std::min(slice, bytes.size() - at));
    if (int32_t result = object.Write(bytes.data() + at, count, false, &taken); result != 0)
      return result;
    // Success with nothing taken would repeat this loop for ever. -1 marks it apart from the
    // client's own codes.
    if (taken == 0) return -1;
    at += taken;
  }
  return 0;
}

// Also covers the rule that `taken` may be null.
int32_t Finish(S3FileObject& object) { return object.Write(nullptr, 0, true, nullptr); }

// Each CloudKeepTest case runs once per kind, so both buckets are held to the same expectations.
enum class BucketKind { kFolder, kS3 };

// A host folder whose settings name one bucket, and an independent view of
// what that bucket holds.
class CloudKeepTest : public ::testing::TestWithParam<BucketKind> {
 protected:
  // The host folder and the secret are already in place, because members are built before SetUp
  // runs. Without a running server or s3cmd the S3 variant is skipped and does not fail, while the
  // folder variant needs neither.
  void SetUp() override {
    if (GetParam() == BucketKind::kS3) {
      server_ = std::make_unique<S3Server>();
      if (!server_->ok()) GTEST_SKIP() << server_->why();
      if (!S3Client::Available()) GTEST_SKIP() << "s3cmd is not installed";
      client_ = std::make_unique<S3Client>(*server_);
      WriteSettings("endpoint=" + server_->endpoint() + "\nbucket=" + server_->bucket() +
                    "\naccess_key_id=" + S3Server::kAccessKey + "\n");
    } else {
      WriteSettings("folder=" + bucket_folder_.path() + "\n");
    }
  }

  // Replaces the whole file, so a call must give every key the test needs. Objects created earlier
  // keep the bucket they were opened with.
  void WriteSettings(const std::string& cloud_lines) {
    host_.WriteFile("IOrvane.ini", "[CLOUD]\n" + cloud_lines);
  }

  // The stored bytes of `key`, read without the client.
  std::optional<std::string> Stored(const std::string& key) {
    // client_ is set only for the S3 variant, so it also tells the two kinds apart here and in
    // Listed.
    if (client_) return client_->Get(key);
    std::ifstream in(bucket_folder_ / key, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::vector<std::string> Listed() {
    // A failed listing becomes a name no test expects, so it cannot pass for an empty bucket.
    if (client_) return client_->List().value_or(std::vector<std::string>{"<listing failed>"});
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(bucket_folder_.path()))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Order matters: host_scope_ takes its path from host_, and destruction in reverse ends the
  // scope before the folder goes.
  TempFolder host_{"kestrun-cloud-host"};
  ScopedHostFolder host_scope_{host_.path()};
  ScopedEnv secret_{"AWS_SECRET_ACCESS_KEY", S3Server::kSecretKey};
  TempFolder bucket_folder_{"kestrun-bucket"};
  std::unique_ptr<S3Server> server_;
  std::unique_ptr<S3Client> client_;
};

TEST_P(CloudKeepTest, StoresWholeOnFinishAndReadsRanges) {
  // Larger than one upload part, so an S3 upload goes up in parts.
  const std::string data = Pattern((9u << 20) + 12345);
  int32_t result = 0;
  Object object = MakeObject(&result);
  ASSERT_EQ(result, 0);
  ASSERT_EQ(object->Name(u"Daily_1.KBF"), 0);
  uint64_t size = 0;
  // Naming an object that is not stored yet succeeds, but it has no size until the upload
  // finishes.
  EXPECT_EQ(object->Size(&size), E(ERROR_FILE_NOT_FOUND));
  // The data is 9449529 bytes, so slices of 1 MiB make nine full writes and a last one of 12345
  // bytes.
  ASSERT_EQ(WriteAll(*object, data, 1 << 20), 0);
  EXPECT_EQ(Stored("Daily_1.KBF"), std::nullopt) << "visible before the upload finished";
  ASSERT_EQ(Finish(*object), 0);
  EXPECT_EQ(Stored("Daily_1.KBF"), data);
  object.reset();

  // A fresh object must learn the size from the bucket, as nothing is carried over from the one
  // that wrote it.
  object = MakeObject(&result);
  ASSERT_EQ(object->Name(u"Daily_1.KBF"), 0);
  ASSERT_EQ(object->Size(&size), 0);
  EXPECT_EQ(size, data.size());
  // Reads inside the read-ahead, across its end, larger than it, at the end.
  const struct {
    int64_t offset;
    DWORD method;
    DWORD count;
    DWORD expected;
  } steps[] = {{100, 0, 1000, 1000},
               {(8 << 20) - 10, 0, 20, 20},
               {0, 0, 9u << 20, 9u << 20},
               {-5, 2, 100, 5},
               {0, 1, 10, 0},
               {10, 0, 0, 0}};
  // The steps share one object, so each starts with the position and buffer the step before left.
  // The fifth depends on this: moving 0 from the current position stays at the end that the fourth
  // step reached, so it reads 0 bytes.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.offset);
    // The offset is split as the call expects it: -5 becomes low 0xFFFFFFFB and high -1, and from
    // the end lands on 9449524.
    ASSERT_EQ(object->Seek(static_cast<DWORD>(step.offset & 0xFFFFFFFF),
                           static_cast<LONG>(step.offset >> 32), step.method),
              0);
    const size_t at = step.method == 2 ? data.size() + step.offset
                      : step.method == 0 ? static_cast<size_t>(step.offset)
                                         : data.size();
    std::string buffer(step.count, '\0');
    // Starts at a count no step expects, so a read that left it unset would be noticed.
    DWORD read = 99;
    ASSERT_EQ(object->Read(buffer.data(), step.count, &read), 0);
    ASSERT_EQ(read, step.expected);
    EXPECT_EQ(buffer.substr(0, read), data.substr(at, read));
  }
  // Both halves -1 make the offset -1, a target before the beginning.
  EXPECT_EQ(object->Seek(static_cast<DWORD>(-1), -1, 0), E(ERROR_INVALID_PARAMETER));
}

TEST_P(CloudKeepTest, UnfinishedOrFailedUploadLeavesTheStoredObject) {
  int32_t result = 0;
  Object object = MakeObject(&result);
  ASSERT_EQ(object->Name(u"Daily.CAL"), 0);
  ASSERT_EQ(WriteAll(*object, "first", 5), 0);
  ASSERT_EQ(Finish(*object), 0);
  object.reset();

  // A new upload of the same name, abandoned: the old object stays.
  object = MakeObject(&result);
  // The name is stored already, so this opens the old object; the first write below then starts an
  // upload that would replace it.
  ASSERT_EQ(object->Name(u"Daily.CAL"), 0);
  ASSERT_EQ(WriteAll(*object, Pattern(100000), 4096), 0);
  // 100000 bytes have been written, so position 0 is not the upload's end.
  EXPECT_EQ(object->Seek(0, 0, 0), E(ERROR_SEEK)) << "no seeking back inside an upload";
  // Destroying the object without a final write is what abandons the upload.
  object.reset();
  EXPECT_EQ(Stored("Daily.CAL"), "first");
  EXPECT_EQ(Listed(), std::vector<std::string>{"Daily.CAL"}) << "a temporary upload was left";
}

TEST_P(CloudKeepTest, RenamesAndDeletes) {
  int32_t result = 0;
  Object object = MakeObject(&result);
  ASSERT_EQ(object->Name(u"Daily_2.KBF"), 0);
  ASSERT_EQ(WriteAll(*object, "piece", 5), 0);
  ASSERT_EQ(Finish(*object), 0);
  // The upload has finished, so this second Name renames the stored object instead of opening
  // another.
  ASSERT_EQ(object->Name(u"Daily_2_001.KBF"), 0);
  object.reset();
  EXPECT_EQ(Listed(), std::vector<std::string>{"Daily_2_001.KBF"});
  EXPECT_EQ(Stored("Daily_2_001.KBF"), "piece");

  // Names recorded with a folder delete the object of their file name.
  EXPECT_EQ(DeleteS3File(u"D:\\Backup\\Daily_2_001.KBF"), 0);
  EXPECT_EQ(DeleteS3File(u"Daily_2_001.KBF"), 0) << "deleting a missing object";
  EXPECT_EQ(Listed(), std::vector<std::string>{});
}

TEST_P(CloudKeepTest, RefusesNamesThatAreNotFileNames) {
  int32_t result = 0;
  Object object = MakeObject(&result);
  // The last name is refused for its backslash: unlike DeleteS3File, Name does not drop a folder
  // part.
  for (const char16_t* name : {u"", u".", u"..", u"a/b", u"../x", u"C:\\x.KBF"}) {
    EXPECT_EQ(object->Name(name), E(ERROR_INVALID_NAME)) << Utf16ToUtf8(name);
  }
  // All the names above were refused, so the object is still unnamed. The starting 7 shows that
  // `taken` is cleared even when the write is refused.
  DWORD taken = 7;
  EXPECT_EQ(object->Write("x", 1, false, &taken), E(ERROR_INVALID_HANDLE)) << "unnamed object";
  EXPECT_EQ(taken, 0u);
  EXPECT_EQ(DeleteS3File(u"D:\\Backup\\"), E(ERROR_INVALID_NAME));
}

TEST_P(CloudKeepTest, PrefixKeepsObjectsApart) {
  // Written again before any object exists, since the prefix is fixed when an object is created.
  if (GetParam() == BucketKind::kS3) {
    WriteSettings("endpoint=" + server_->endpoint() + "\nbucket=" + server_->bucket() +
                  "\nprefix=pc1/\naccess_key_id=" + S3Server::kAccessKey + "\n");
  } else {
    WriteSettings("folder=" + bucket_folder_.path() + "\nprefix=pc1/\n");
  }
  int32_t result = 0;
  Object object = MakeObject(&result);
  ASSERT_EQ(object->Name(u"Daily.CAL"), 0);
  ASSERT_EQ(WriteAll(*object, "catalog", 7), 0);
  ASSERT_EQ(Finish(*object), 0);
  // The key is read with its prefix, so this fails if the client stored the object under the bare
  // name.
  EXPECT_EQ(Stored("pc1/Daily.CAL"), "catalog");

  // A bad prefix is refused while the settings are loaded, before a bucket is opened. The folder
  // settings therefore serve both variants here.
  for (const char* prefix : {"../", "/abs/", "a//b/", "a/./b/"}) {
    WriteSettings("folder=" + bucket_folder_.path() + "\nprefix=" + prefix + "\n");
    EXPECT_EQ(MakeObject(&result), nullptr);
    EXPECT_EQ(result, E(ERROR_INVALID_PARAMETER)) << prefix;
  }
}

INSTANTIATE_TEST_SUITE_P(Buckets, CloudKeepTest,
                         ::testing::Values(BucketKind::kFolder, BucketKind::kS3),
                         [](const ::testing::TestParamInfo<BucketKind>& info) {
                           // Gives the cases readable suffixes in place of the default index.
                           return info.param == BucketKind::kFolder ? "LocalFolder" : "S3";
                         });

// The server's own failures, which only a server has.
class CloudKeepS3FailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.ok()) GTEST_SKIP() << server_.why();
  }
  // The old scope must end before the new one begins. Assigning directly would set the new secret
  // first, and destroying the old scope would then put the earlier value back over it.
  void Use(const std::string& access_key, const std::string& secret) {
    host_.WriteFile("IOrvane.ini", "[CLOUD]\nendpoint=" + server_.endpoint() +
                                       "\nbucket=" + server_.bucket() +
                                       "\naccess_key_id=" + access_key + "\n");
    secret_.reset();  // restores the old value first
    secret_ = std::make_unique<ScopedEnv>("AWS_SECRET_ACCESS_KEY", secret);
  }

  S3Server server_;
  TempFolder host_{"kestrun-cloud-host"};
  ScopedHostFolder host_scope_{host_.path()};
  std::unique_ptr<ScopedEnv> secret_;
};

TEST_F(CloudKeepS3FailureTest, WrongCredentialsFailBeforeAnythingIsStored) {
  const struct {
    const char* key;
    const char* secret;
  } cases[] = {{"NOBODY", S3Server::kSecretKey}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Use(c.key, c.secret);
    int32_t result = 0;
    Object object = MakeObject(&result);
    // Creation succeeds with credentials the server refuses; the refusal comes with the first
    // lookup, in Name.
    ASSERT_EQ(result, 0);
    EXPECT_EQ(object->Name(u"Daily_1.KBF"), E(ERROR_LOGON_FAILURE));
    EXPECT_EQ(DeleteS3File(u"Daily_1.KBF"), E(ERROR_LOGON_FAILURE));
  }
}

TEST_F(CloudKeepS3FailureTest, MissingBucketFailsBeforeAnythingIsStored) {
  host_.WriteFile("IOrvane.ini", "[CLOUD]\nendpoint=" + server_.endpoint() +
                                     "\nbucket=no-such-bucket\naccess_key_id=" +
                                     S3Server::kAccessKey + "\n");
  secret_ = std::make_unique<ScopedEnv>("AWS_SECRET_ACCESS_KEY", S3Server::kSecretKey);
  int32_t result = 0;
  Object object = MakeObject(&result);
  ASSERT_EQ(result, 0);
  // Name takes only ERROR_FILE_NOT_FOUND as a new object, so a missing bucket is reported here and
  // not after the data has been sent.
  EXPECT_EQ(object->Name(u"Daily_1.KBF"), E(ERROR_PATH_NOT_FOUND));
}

// Over https the server's certificate is checked: a certificate nobody
// vouches for is refused, the same one named as trusted is accepted.
TEST(CloudKeepTlsTest, ServerCertificateIsChecked) {
  S3Server server("kestrun-test", true);
  if (!server.ok()) GTEST_SKIP() << server.why();
  TempFolder host("kestrun-cloud-host");
  ScopedHostFolder host_scope(host.path());
  ScopedEnv secret("AWS_SECRET_ACCESS_KEY", S3Server::kSecretKey);
  const std::string settings = "[CLOUD]\nendpoint=" + server.endpoint() + "\nbucket=" +
                               server.bucket() + "\naccess_key_id=" + S3Server::kAccessKey +
                               "\ntls=1\n";
  host.WriteFile("IOrvane.ini", settings);
  int32_t result = 0;
  Object object = MakeObject(&result);
  ASSERT_EQ(result, 0);
  // The failure comes at Name, the first call that has to reach the server.
  EXPECT_EQ(object->Name(u"Daily_1.KBF"), E(ERROR_ACCESS_DENIED));

  host.WriteFile("IOrvane.ini", settings + "ca_file=" + server.certificate() + "\n");
  // A new object is needed, because the first one keeps the settings it was created with.
  object = MakeObject(&result);
  ASSERT_EQ(object->Name(u"Daily_1.KBF"), 0);
  ASSERT_EQ(WriteAll(*object, "over tls", 8), 0);
  ASSERT_EQ(Finish(*object), 0);
  object = MakeObject(&result);
  ASSERT_EQ(object->Name(u"Daily_1.KBF"), 0);
  char buffer[16] = {};
  DWORD read = 0;
  // The buffer has room for 16 bytes but the object holds 8, so the read stops at the object's end
  // and still succeeds.
  ASSERT_EQ(object->Read(buffer, sizeof buffer, &read), 0);
  EXPECT_EQ(std::string(buffer, read), "over tls");
}

TEST_F(CloudKeepS3FailureTest, ServerGoneDuringUploadStoresNothing) {
  Use(S3Server::kAccessKey, S3Server::kSecretKey);
  int32_t result = 0;
  Object object = MakeObject(&result);
  ASSERT_EQ(object->Name(u"Daily_1.KBF"), 0);
  // All 48 writes must succeed while the server is up, so that the failure below belongs to the
  // finish.
  ASSERT_EQ(WriteAll(*object, Pattern(3 << 20), 65536), 0);
  server_.Stop();
  EXPECT_EQ(Finish(*object), E(ERROR_BAD_NETPATH));
  // The failure sticks: nothing is stored by a later attempt either.
  DWORD taken = 0;
  // The object answers from the remembered code and starts no new upload.
  EXPECT_EQ(object->Write("x", 1, false, &taken), E(ERROR_BAD_NETPATH));
  EXPECT_EQ(Finish(*object), E(ERROR_BAD_NETPATH));
}

// The signature of the S3 documentation's worked example (GET of the first
// ten bytes of examplebucket/test.txt), which any S3 server checks; the test
// server does not check version 4 signatures itself.
TEST(S3SignatureTest, MatchesTheWorkedExample) {
  SigningInput input{"GET",
                     "/test.txt",
                     "",
                     {{"host", "examplebucket.s3.amazonaws.com"},
                      {"range", "bytes=0-9"},
                      {"x-amz-content-sha256",
                       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                      {"x-amz-date", "20130524T000000Z"}},
                     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                     "20130524T000000Z",
                     "us-east-1",
                     "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"};
  EXPECT_EQ(SignatureV4(input), "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  // Only the last character of the secret changes, which shows that the whole secret enters the
  // signature.
  input.secret = "wJwwlFHluYAHC/J0PBDOM/yXzRrmLAAGZFRSIJIn";
  EXPECT_NE(SignatureV4(input), "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  EXPECT_EQ(UriEncode("File and Folder Backup_1.KBF", true), "File%20and%20Folder%20Backup_1.KBF");
  // With false the slash is encoded as well, while the tilde stays as it is in either case.
  EXPECT_EQ(UriEncode("a+b/c~d", false), "a%2Bb%2Fc~d");
}

TEST(CloudSettingsTest, SecretIsSealedAndEnvironmentWins) {
  TempFolder host("kestrun-cloud-host");
  ScopedHostFolder host_scope(host.path());
  // A configuration home inside the temporary folder keeps the test away from the user's own.
  ScopedEnv account("XDG_CONFIG_HOME", host / "config");
  // Either variable would override what is read from the files, and the first half of the test is
  // about the files.
  unsetenv("AWS_SECRET_ACCESS_KEY");
  unsetenv("AWS_ACCESS_KEY_ID");
  host.WriteFile("IOrvane.ini",
                 "[CLOUD]\nendpoint=127.0.0.1:9\nbucket=b\naccess_key_id=KEY\nregion=eu-1\n");
  const std::string secret = "s3cr3t/with+signs";
  ASSERT_EQ(StoreSealedSecret(host / "cloud-secret.sealed", secret), 0);
  std::ifstream in(host / "cloud-secret.sealed", std::ios::binary);
  std::string sealed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(sealed.find(secret), std::string::npos) << "the secret is stored in the clear";
  // Masked to the permission bits and compared for equality, so any access for group or others
  // fails the test.
  EXPECT_EQ(std::filesystem::status(host / "cloud-secret.sealed").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  CloudSettings settings;
  ASSERT_EQ(LoadCloudSettings(&settings), 0);
  EXPECT_EQ(settings.secret_key, secret);
  EXPECT_EQ(settings.access_key_id, "KEY");
  EXPECT_EQ(settings.region, "eu-1");
  {
    // The variables last only for this block; after it the sealed file is the source of the secret
    // again, which the damaged seal below relies on.
    ScopedEnv key("AWS_ACCESS_KEY_ID", "ENVKEY");
    ScopedEnv env_secret("AWS_SECRET_ACCESS_KEY", "envsecret");
    ASSERT_EQ(LoadCloudSettings(&settings), 0);
    EXPECT_EQ(settings.access_key_id, "ENVKEY");
    EXPECT_EQ(settings.secret_key, "envsecret");
  }
  // A damaged seal is an error, not an empty secret.
  host.WriteFile("cloud-secret.sealed", "KPB1 not a sealed blob at all.....");
  EXPECT_EQ(LoadCloudSettings(&settings), E(ERROR_INVALID_DATA));
  // An endpoint without a bucket cannot work.
  host.WriteFile("IOrvane.ini", "[CLOUD]\nendpoint=127.0.0.1:9\n");
  // The damaged seal is still in the host folder, so this also expects the missing bucket to be
  // reported ahead of it.
  EXPECT_EQ(LoadCloudSettings(&settings), E(ERROR_INVALID_PARAMETER));
  // Nothing configured: the local folder bucket in the host folder.
  host.WriteFile("IOrvane.ini", "[DRIVES]\n");
  // Succeeds with the damaged seal still in place: the local folder bucket does not depend on a
  // secret.
  ASSERT_EQ(LoadCloudSettings(&settings), 0);
  EXPECT_TRUE(settings.UsesFolder());
  EXPECT_EQ(settings.folder, host / "Cloud");
}

}  // namespace
