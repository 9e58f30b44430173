// The sealing program end to end: what it prints is what a job file holds.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "gtest/gtest.h"
#include "job/job_test_support.h"
#include "job/protected_text.h"
#include "platform/text.h"

namespace {

// Runs the program with `input` as its standard input; its exit status and output.
int RunSealTool(const TempFolder& folder, const std::string& input, const std::string& arguments,
                std::string* output) {
  WriteBytes(folder.Linux("input"), input);
  std::string command =
      std::string(KESTRUN_SEAL_TOOL) + " " + arguments + " < '" + folder.Linux("input") + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  output->clear();
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output->append(buffer, n);
  int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SealPasswordToolTest, PrintsTextThatUnsealsToThePassword) {
  TempFolder folder;
  ScopedKeyAccount account(folder);
  std::string output;
  ASSERT_EQ(RunSealTool(folder, "p\xC3\xA4ss word\r\n", "", &output), 0);
  ASSERT_FALSE(output.empty());
  EXPECT_EQ(output.back(), '\n');
  std::u16string password;
  EXPECT_EQ(ReadProtectedText(Utf8ToUtf16(output), &password), 0);
  EXPECT_EQ(password, u"päss word");

  // Another account cannot read it.
  ScopedKeyAccount other(folder, "other");
  EXPECT_NE(ReadProtectedText(Utf8ToUtf16(output), &password), 0);
}

TEST(SealPasswordToolTest, RefusesArgumentsAndMissingOrEmptyInput) {
  TempFolder folder;
  ScopedKeyAccount account(folder);
  std::string output;
  EXPECT_EQ(RunSealTool(folder, "pw\n", "pw", &output), 2);  // never from the command line
  EXPECT_TRUE(output.empty());
  EXPECT_EQ(RunSealTool(folder, "", "", &output), 1);
  EXPECT_TRUE(output.empty());
  // An empty password is written as an empty attribute, not sealed.
  EXPECT_EQ(RunSealTool(folder, "\n", "", &output), 1);
  EXPECT_TRUE(output.empty());
}

}  // namespace
