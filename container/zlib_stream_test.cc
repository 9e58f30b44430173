/*
 * Runs ZlibStream against zlib itself, used directly as the reference. Seeded generators supply
 * repeatable input, DeflateAll and InflateAll drive the wrapper through its calling pattern and
 * gather the chunks, and the tests compare the joined bytes with the input or with zlib's own
 * output. Stored streams are also extended, cut in half or replaced with noise to pin down where
 * inflating must succeed and where it must fail.
 */
#include "container/zlib_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Compressible input. The fixed seed and the plain modulo, with no library distribution, give the
// same bytes on each run; the last word is cut off where the size is reached.
std::vector<uint8_t> Text(size_t size) {
  std::vector<uint8_t> v(size);
  std::mt19937 rng(7);
  const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon "};
  size_t i = 0;
  while (i < size) {
    const char* w = words[rng() % 5];
    for (const char* c = w; *c && i < size; ++c) v[i++] = static_cast<uint8_t>(*c);
  }
  return v;
}

// Keeps the low byte of each draw. Deflate cannot shrink such data, so the stored size stays close
// to the input size.
std::vector<uint8_t> Noise(size_t size) {
  std::vector<uint8_t> v(size);
  std::mt19937 rng(11);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Deflates `input` through the wrapper in `read_size` passes, recording the
// size of every chunk handed out.
std::vector<uint8_t> DeflateAll(ZlibStream& z, const std::vector<uint8_t>& input,
                                size_t read_size, std::vector<size_t>* chunks) {
  std::vector<uint8_t> out;
  // The chunk lies in the wrapper's buffer, which the next call reuses, so it is copied at once.
  // Null means no chunk yet and is not recorded as one.
  auto take = [&](const uint8_t* p, size_t n) {
    if (p == nullptr) return;
    out.insert(out.end(), p, p + n);
    if (chunks) chunks->push_back(n);
  };
  for (size_t at = 0; at < input.size(); at += read_size) {
    size_t n = std::min(read_size, input.size() - at);
    bool more = false;
    do {
      const uint8_t* p;
      size_t len;
      EXPECT_EQ(z.Deflate(input.data() + at, n, false, &p, &len, &more), 0);
      take(p, len);
    } while (more);
  }
  // Finishing is a pass of its own without input, so an empty input, which skips the loop above,
  // still yields a complete stream.
  bool more = false;
  do {
    const uint8_t* p;
    size_t len;
    EXPECT_EQ(z.Deflate(nullptr, 0, true, &p, &len, &more), 0);
    take(p, len);
  } while (more);
  return out;
}

// Inflates with zlib directly, as an independent check of the format.
std::vector<uint8_t> ZlibInflateRaw(const std::vector<uint8_t>& in, size_t expected) {
  z_stream s{};
  EXPECT_EQ(inflateInit2(&s, -15), Z_OK);
  // The spare byte keeps the output pointer non-null when nothing is expected, and lets a stream
  // one byte too long show up as a size difference.
  std::vector<uint8_t> out(expected + 1);
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  inflateEnd(&s);
  return out;
}

// Inflates through the wrapper, `chunk` stored bytes per call, the last call
// with finish. Returns the wrapper's first failure, or 0.
int32_t InflateAll(ZlibStream& z, const std::vector<uint8_t>& stored, size_t chunk,
                   std::vector<uint8_t>* out) {
  size_t at = 0;
  // The body runs at least once, so an empty stream still gets its finishing call. With 250 stored
  // bytes and a chunk of 100, the calls take 100, 100 and 50, and only the last has finish set. A
  // chunk of 0 would never advance.
  do {
    size_t n = std::min(chunk, stored.size() - at);
    bool finish = at + n == stored.size();
    bool more = false;
    int guard = 0;
    do {
      const uint8_t* p;
      size_t len;
      int32_t result = z.Inflate(stored.data() + at, n, finish, &p, &len, &more);
      if (result != 0) return result;
      if (p) out->insert(out->end(), p, p + len);
      if (++guard > 100000) return -999;  // a loop that never ends
    } while (more);
    at += n;
  } while (at < stored.size());
  return 0;
}

TEST(ZlibStreamTest, DeflateIsRawDeflateInFullChunks) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{16384}, size_t{3u << 20}}) {
    for (bool noisy : {false, true}) {
      std::vector<uint8_t> input = noisy ? Noise(size) : Text(size);
      ZlibStream z;
      ASSERT_EQ(z.Init(ZlibStream::Mode::kDeflate), 0);
      std::vector<size_t> chunks;
      std::vector<uint8_t> stored = DeflateAll(z, input, 1 << 20, &chunks);
      EXPECT_EQ(ZlibInflateRaw(stored, input.size()), input) << size;
      // The same bytes as zlib gives at the same parameters, in one go.
      z_stream s{};
      ASSERT_EQ(deflateInit2(&s, -1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
      // deflateBound leaves room for the worst case, so a single Z_FINISH call can reach the end
      // of the stream.
      std::vector<uint8_t> direct(deflateBound(&s, input.size()));
      s.next_in = const_cast<Bytef*>(input.data());
      s.avail_in = static_cast<uInt>(input.size());
      s.next_out = direct.data();
      s.avail_out = static_cast<uInt>(direct.size());
      ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
      direct.resize(s.total_out);
      deflateEnd(&s);
      EXPECT_EQ(stored, direct);
      // Every chunk but those of the finishing pass is a whole buffer.
      size_t whole = stored.size() / ZlibStream::kDeflateChunk;
      // For 40,000 stored bytes `whole` is 2, so the first two chunks must be full and the last
      // 7,232 bytes go unchecked. Writing i + 1 avoids the wrap that size() - 1 has on an empty
      // list.
      for (size_t i = 0; i + 1 < chunks.size() && i < whole; ++i) {
        EXPECT_EQ(chunks[i], ZlibStream::kDeflateChunk);
      }
    }
  }
}

TEST(ZlibStreamTest, ResetStartsAFreshStream) {
  ZlibStream z;
  ASSERT_EQ(z.Init(ZlibStream::Mode::kDeflate), 0);
  std::vector<uint8_t> input = Text(50000);
  std::vector<uint8_t> first = DeflateAll(z, input, 7000, nullptr);
  ASSERT_EQ(z.Reset(ZlibStream::Mode::kDeflate), 0);
  // The read size differs from the first run on purpose: the bytes must depend neither on the
  // earlier stream nor on how the input was split.
  EXPECT_EQ(DeflateAll(z, input, 50000, nullptr), first);
}

TEST(ZlibStreamTest, InflateRoundTripsAtAnyChunking) {
  ZlibStream d;
  ASSERT_EQ(d.Init(ZlibStream::Mode::kDeflate), 0);
  std::vector<uint8_t> input = Text(1 << 20);
  std::vector<uint8_t> stored = DeflateAll(d, input, 1 << 20, nullptr);
  // From one byte per call up to everything in one finishing call, where 1 MiB of output needs at
  // least 32 buffers drained through `more`.
  for (size_t chunk : {size_t{1}, size_t{100}, size_t{65536}, stored.size()}) {
    ZlibStream z;
    ASSERT_EQ(z.Init(ZlibStream::Mode::kInflate), 0);
    std::vector<uint8_t> out;
    ASSERT_EQ(InflateAll(z, stored, chunk, &out), 0) << chunk;
    EXPECT_EQ(out, input) << chunk;
  }
}

TEST(ZlibStreamTest, BytesAfterTheStreamAreIgnored) {
  ZlibStream d;
  ASSERT_EQ(d.Init(ZlibStream::Mode::kDeflate), 0);
  std::vector<uint8_t> input = Text(1000);
  std::vector<uint8_t> stored = DeflateAll(d, input, 1000, nullptr);
  // At 16 bytes per call, at most 15 of these 40 share a call with the stream's last byte, so
  // further calls arrive after the stream has ended.
  stored.insert(stored.end(), 40, 0xAB);
  ZlibStream z;
  ASSERT_EQ(z.Init(ZlibStream::Mode::kInflate), 0);
  std::vector<uint8_t> out;
  ASSERT_EQ(InflateAll(z, stored, 16, &out), 0);
  EXPECT_EQ(out, input);
}

TEST(ZlibStreamTest, CutOrCorruptStreamsFail) {
  ZlibStream d;
  ASSERT_EQ(d.Init(ZlibStream::Mode::kDeflate), 0);
  // Noise keeps the half stream near 100,000 bytes, so even the 65,536 chunk needs two calls and
  // the cut only shows at the finishing one.
  std::vector<uint8_t> input = Noise(200000);
  std::vector<uint8_t> stored = DeflateAll(d, input, 200000, nullptr);
  std::vector<uint8_t> cut(stored.begin(), stored.begin() + stored.size() / 2);
  std::vector<uint8_t> garbage = Noise(5000);
  garbage[0] = 0xFF;  // block type 3 (reserved): invalid at once
  for (const auto* stream : {&cut, &garbage}) {
    for (size_t chunk : {size_t{1000}, size_t{65536}}) {
      ZlibStream z;
      ASSERT_EQ(z.Init(ZlibStream::Mode::kInflate), 0);
      std::vector<uint8_t> out;
      int32_t result = InflateAll(z, *stream, chunk, &out);
      EXPECT_NE(result, 0);
      // -999 is InflateAll's own mark for a loop that does not end; a hang must not count as the
      // expected failure.
      EXPECT_NE(result, -999);
      EXPECT_EQ(z.error(), 1359);
    }
  }
}

TEST(ZlibStreamTest, UseBeforeInitFails) {
  ZlibStream z;
  const uint8_t* p;
  size_t n;
  bool more = false;
  uint8_t byte = 0;
  EXPECT_EQ(z.Deflate(&byte, 1, false, &p, &n, &more), -1);
  EXPECT_EQ(z.error(), 6);
  // Once Init has succeeded, the next -1 can no longer come from a missing initialisation.
  ASSERT_EQ(z.Init(ZlibStream::Mode::kInflate), 0);
  EXPECT_EQ(z.Deflate(&byte, 1, false, &p, &n, &more), -1);  // wrong direction
}

}  // namespace
