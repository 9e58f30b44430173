/*
 * Runs Arguments::Parse over one table of option specs, first on a valid line mixing a list, a
 * flag and positionals, then on faulty lines, and checks the limits of ParseNumber.
 */
#include "cli/arguments.h"

#include "gtest/gtest.h"

namespace cli {
namespace {

const std::vector<OptionInfo> kSpecs = {{"source", true, true}, {"dest", true, false}, {"compress", false, false}};

TEST(ArgumentsTest, ListsValuesAndPositionals) {
  Arguments a;
  std::string error;
  // The list after --source stops at --compress and resumes with --source=/c, which also takes /d.
  // The final --y is positional because -- came before it.
  ASSERT_TRUE(a.Parse({"7", "--source", "/a", "/b", "--compress", "--source=/c", "/d", "--dest", "--x", "--", "--y"},
                      kSpecs, &error))
      << error;
  EXPECT_EQ(a.Values("source"), (std::vector<std::string>{"/a", "/b", "/c", "/d"}));
  EXPECT_EQ(a.Value("dest"), "--x");  // a single value is taken as it is
  EXPECT_TRUE(a.Has("compress"));
  EXPECT_EQ(a.Positional(), (std::vector<std::string>{"7", "--y"}));
}

TEST(ArgumentsTest, UsageFaults) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--nope"}, "unknown option --nope"},
      {{"--dest"}, "--dest needs a value"},
      {{"--source", "--compress"}, "--source needs a value"},
      {{"--dest", "a", "--dest", "b"}, "--dest given twice"},
      {{"--compress=1"}, "--compress takes no value"},
  };
  for (const Case& c : cases) {
    Arguments a;
    std::string error;
    EXPECT_FALSE(a.Parse(c.args, kSpecs, &error));
    // Compares the whole message, so rewording an error in Parse means changing the table above.
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(ParseNumber("12", 1, 20), 12);
  EXPECT_FALSE(ParseNumber("12x", 1, 20));
  EXPECT_FALSE(ParseNumber("21", 1, 20));
  EXPECT_FALSE(ParseNumber("", 1, 20));
  // Too large for long long, so strtoll sets errno.
  EXPECT_FALSE(ParseNumber("99999999999999999999999", 1, 20));
}

}  // namespace
}  // namespace cli
