#include "cli/json.h"

#include "gtest/gtest.h"

namespace cli {
namespace {

TEST(JsonTest, StringsAreEscapedAndEscapedBytesSurvive) {
  std::u16string text = u"q\"b\\n\n\x01\u00E9";
  text += {char16_t(0xD83D), char16_t(0xDE00)};  // a pair: written as UTF-8
  text += char16_t(0xDCFF);                       // a byte that is not UTF-8
  Json value = Json::Object().Set("t", text).Set("n", int64_t{-5}).Set("b", false).Set("z", Json::Null());
  EXPECT_EQ(value.Dump(),
            "{\n  \"t\": \"q\\\"b\\\\n\\n\\u0001\xC3\xA9\xF0\x9F\x98\x80\\udcff\",\n  \"n\": -5,\n"
            "  \"b\": false,\n  \"z\": null\n}\n");
  EXPECT_EQ(Json::Array().Dump(), "[]\n");
  EXPECT_EQ(Json::Array().Push(1).Push("x").Dump(), "[\n  1,\n  \"x\"\n]\n");
}

}  // namespace
}  // namespace cli
