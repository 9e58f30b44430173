/*
 * Checks JSON output byte for byte: one test fixes the text Dump gives for a small tree, the other
 * holds the streaming writer to that same text. Since the stream writes straight to standard
 * output, a helper points descriptor 1 at a temporary file while it runs and hands back what
 * arrived there.
 */
#include "cli/json.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "gtest/gtest.h"
#include "tests/support/temp_folder.h"

namespace cli {
namespace {

TEST(JsonTest, StringsAreEscapedAndEscapedBytesSurvive) {
  std::u16string text = u"q\"b\\n\n\x01\u00E9";
  // The pair D83D DE00 is U+1F600, expected below as the four bytes F0 9F 98 80. The DCFF that
  // follows is a low half with no high half before it, so it must stay an escape.
  text += {char16_t(0xD83D), char16_t(0xDE00)};  // a pair: written as UTF-8
  text += char16_t(0xDCFF);                       // a byte that is not UTF-8
  Json value = Json::Object().Set("t", text).Set("n", int64_t{-5}).Set("b", false).Set("z", Json::Null());
  EXPECT_EQ(value.Dump(),
            "{\n  \"t\": \"q\\\"b\\\\n\\n\\u0001\xC3\xA9\xF0\x9F\x98\x80\\udcff\",\n  \"n\": -5,\n"
            "  \"b\": false,\n  \"z\": null\n}\n");
  EXPECT_EQ(Json::Array().Dump(), "[]\n");
  EXPECT_EQ(Json::Array().Push(1).Push("x").Dump(), "[\n  1,\n  \"x\"\n]\n");
}

// What `write` puts on standard output.
template <typename Write>
std::string StandardOutputOf(Write write) {
  kestrun_test::TempFolder folder;
  const std::string path = folder.Linux("out");
  // Flushed first, or text already buffered by the test runner would land in the file.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  FILE* file = std::fopen(path.c_str(), "w");
  dup2(fileno(file), STDOUT_FILENO);
  write();
  // Flushed again while descriptor 1 is still the file; later the text would go to the real
  // output.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::fclose(file);
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(JsonTest, AStreamedArrayWritesTheTextOfTheWholeObject) {
  const Json head = Json::Object().Set("catalog", "/d/x.CAL").Set("n", int64_t{2});
  // With 0 elements Finish has to write the head, 1 needs no separator and 3 needs two.
  for (int count : {0, 1, 3}) {
    SCOPED_TRACE(count);
    Json whole = head;
    Json items = Json::Array();
    for (int i = 0; i < count; ++i) items.Push(Json::Object().Set("path", "/a\"").Set("i", i).Set("l", Json::Array()));
    whole.Set("items", items);
    EXPECT_EQ(StandardOutputOf([&] {
                JsonArrayStream stream(head, "items");
                for (int i = 0; i < count; ++i) {
                  stream.Push(Json::Object().Set("path", "/a\"").Set("i", i).Set("l", Json::Array()));
                }
                stream.Finish();
              }),
              whole.Dump());
  }
  EXPECT_EQ(StandardOutputOf([] { JsonArrayStream(Json::Object(), "v").Finish(); }),
            Json::Object().Set("v", Json::Array()).Dump());
  // A command that fails before the first element answers with its error.
  EXPECT_EQ(StandardOutputOf([&] { JsonArrayStream unused(head, "items"); }), "");
}

}  // namespace
}  // namespace cli
