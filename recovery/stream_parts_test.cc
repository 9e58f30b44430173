/*
 * Checks the stream parser against streams built in memory from encoded headers and data. Part and
 * Sparse build the streams, and Placing rebuilds the file content from what the sink receives, so
 * a wrong offset shows up as wrong bytes. The cases cover chunk sizes, malformed or cut streams,
 * and the moment when an item's facts are complete.
 */
#include "recovery/stream_parts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Part(DWORD id, const std::string& data, std::u16string_view name = {}) {
  return EncodeStreamHeader(id, 0, data.size(), name) + data;
}

std::string Sparse(uint64_t offset, const std::string& data) {
  std::string block(8, '\0');
  // Writes the offset least significant byte first, the order in which the parser reads it back.
  for (int i = 0; i < 8; ++i) block[i] = static_cast<char>(offset >> (8 * i));
  return Part(BACKUP_SPARSE_BLOCK, block + data);
}

// A parser that places the content it is given in `content`.
struct Placing {
  std::string content;
  StreamPartsParser parser{[this](uint64_t at, const uint8_t* data, size_t length) {
    // Grows with zero bytes, so a gap before a sparse block reads as zeros and can be compared.
    if (content.size() < at + length) content.resize(at + length, '\0');
    content.replace(at, length, reinterpret_cast<const char*>(data), length);
    return true;
  }};

  // Feeds `stream` in pieces of `step` bytes.
  void Feed(const std::string& stream, size_t step) {
    for (size_t i = 0; i < stream.size(); i += step) {
      const size_t n = std::min(step, stream.size() - i);
      // The last piece may be shorter than `step`; a false return ends the feeding, as the parser
      // would take nothing more.
      if (!parser.Feed(reinterpret_cast<const uint8_t*>(stream.data() + i), n)) break;
    }
  }
};

TEST(StreamPartsTest, ContentAttributesAndSparseBlocksAtAnyChunking) {
  const std::string ea = EncodeEaList({{0, "$LXMOD", EncodeU32(0100640)}});
  const std::string stream = Part(BACKUP_SECURITY_DATA, "sd") + Part(BACKUP_EA_DATA, ea) +
                             Part(BACKUP_ALTERNATE_DATA, "other", u":name") +
                             Part(BACKUP_DATA, "hello ") + Part(BACKUP_DATA, "world") +
                             Sparse(20, "far");
  // Step 1 splits every header and sparse offset, 3 makes pieces straddle part boundaries, 20
  // equals the header size, and 4096 passes the stream in one call.
  for (size_t step : {1u, 3u, 20u, 4096u}) {
    Placing placing;
    placing.Feed(stream, step);
    // The two data parts fill offsets 0 to 10, the 9 zeros are the gap up to 20, and "far" ends at
    // 23, the expected content size.
    EXPECT_EQ(placing.content, std::string("hello world") + std::string(9, '\0') + "far") << step;
    EXPECT_TRUE(placing.parser.Ended()) << step;
    EXPECT_TRUE(placing.parser.facts_done()) << step;
    EXPECT_EQ(placing.parser.ea_bytes(), ea) << step;
    EXPECT_EQ(placing.parser.content_size(), 23u) << step;
  }
}

TEST(StreamPartsTest, MalformedStreamsAreRefused) {
  struct Case {
    const char* what;
    std::string stream;
    // A cut stream feeds without complaint, since more bytes could still follow; only Ended()
    // tells that it is incomplete. The cut at 23 leaves the 20-byte header and 3 of 6 data bytes.
    bool feed_ok;
  } cases[] = {
      {"a stream cut inside a header", Part(BACKUP_DATA, "x").substr(0, 10), true},
      {"a stream cut inside data", Part(BACKUP_DATA, "abcdef").substr(0, 23), true},
      {"a part of kind 0", Part(BACKUP_INVALID, "x"), false},
      {"a sparse block shorter than its offset", Part(BACKUP_SPARSE_BLOCK, "1234"), false},
  };
  for (const Case& c : cases) {
    StreamPartsParser parser;
    const bool fed = parser.Feed(reinterpret_cast<const uint8_t*>(c.stream.data()), c.stream.size());
    EXPECT_EQ(fed, c.feed_ok) << c.what;
    EXPECT_FALSE(parser.Ended()) << c.what;
  }
}

TEST(StreamPartsTest, ALinkPartCountsAmongTheFacts) {
  const std::string reparse = EncodeReparseBuffer(IO_REPARSE_TAG_LX_SYMLINK, EncodeLxSymlinkData("../t"));
  const std::string head = Part(BACKUP_SECURITY_DATA, "sd") + Part(BACKUP_EA_DATA, "ea");
  const std::string link = Part(BACKUP_REPARSE_DATA, reparse);
  StreamPartsParser parser;
  ASSERT_TRUE(parser.Feed(reinterpret_cast<const uint8_t*>(head.data()), head.size()));
  // Half of the link part: its target is not whole yet.
  ASSERT_TRUE(parser.Feed(reinterpret_cast<const uint8_t*>(link.data()), link.size() / 2));
  // The parser is still inside the link part, and none of the three kinds fed so far sets the flag
  // by itself.
  EXPECT_FALSE(parser.facts_done());
  ASSERT_TRUE(parser.Feed(reinterpret_cast<const uint8_t*>(link.data() + link.size() / 2),
                          link.size() - link.size() / 2));
  // No other part follows, so this holds through the second condition: the stream stands at a part
  // boundary with at least one part read.
  EXPECT_TRUE(parser.facts_done());
  EXPECT_EQ(parser.reparse_bytes(), reparse);
  EXPECT_EQ(parser.content_size(), 0u);
}

}  // namespace
