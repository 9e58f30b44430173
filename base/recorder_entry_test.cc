// Entries of the settings section [RECORDERS].
#include "base/recorder_entry.h"

#include <gtest/gtest.h>

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// A row that must parse lists the fields it expects, while a row that must be refused stops at
// valid=false and leaves the rest at their defaults.
TEST(RecorderEntryTest, ParsesLettersPathsAndOptions) {
  struct Case {
    const char16_t* key;
    const char* value;
    bool valid;
    char16_t letter = 0;
    bool pseudo = false;
    const char* target = "";
    // Expected sizes are whole 2048-byte blocks. For size=2000001 that is 976 blocks, so 1,998,848
    // bytes, and the odd 1,153 bytes are dropped. 1K is less than one block.
    uint64_t capacity = 0;
    bool rewritable = false;
  } cases[] = {
      {u"E", "stdio:/srv/discs/backup.iso", true, u'E', true, "/srv/discs/backup.iso",
       kDefaultRecorderDiscBlocks * 2048, false},
      {u"e:", " stdio:/srv/a.iso ; size=700M ", true, u'E', true, "/srv/a.iso", 700 * kMiB, false},
      {u"F", "stdio:/srv/rw.iso;rewritable;size=1G", true, u'F', true, "/srv/rw.iso", 1024 * kMiB, true},
      {u"G", "stdio:/x.iso;size=2000001", true, u'G', true, "/x.iso", 2000001 / 2048 * 2048, false},
      {u"I", "\"stdio:/q.iso;size=1M\"", true, u'I', true, "/q.iso", kMiB, false},
      {u"H", "/dev/sr0", true, u'H', false, "/dev/sr0", kDefaultRecorderDiscBlocks * 2048, false},
      {u"EF", "stdio:/x.iso", false},
      {u"1", "stdio:/x.iso", false},
      {u"E", "stdio:x.iso", false},           // relative path
      {u"E", "stdio:", false},
      {u"E", "stdio:/x.iso;size=12Q", false},
      {u"E", "stdio:/x.iso;size=1K", false},  // smaller than any disc
      {u"E", "stdio:/x.iso;fast", false},     // unknown option
      {u"E", "/dev/sr0;size=700M", false},    // a real drive reports its own size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::optional<RecorderEntry> entry = ParseRecorderEntry(c.key, c.value);
    // This has to be an assertion that ends the test: the checks below dereference the optional,
    // which is undefined when it is empty.
    ASSERT_EQ(entry.has_value(), c.valid);
    // A refused entry has no fields to compare.
    if (!c.valid) continue;
    EXPECT_EQ(entry->letter, c.letter);
    EXPECT_EQ(entry->pseudo, c.pseudo);
    EXPECT_EQ(entry->target, c.target);
    EXPECT_EQ(entry->capacity_bytes, c.capacity);
    EXPECT_EQ(entry->rewritable, c.rewritable);
  }
}

}  // namespace
