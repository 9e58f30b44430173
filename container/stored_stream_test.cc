/*
 * Drives whole items through StoredStreamEncoder into real temporary files and reads them back
 * through StoredStreamDecoder, comparing bytes, fragment flags, lengths and CRC. Store pumps the
 * input into a PieceSplitter, which spreads the fragments over piece files; once the splitter is
 * closed, Portions loads those files and Restore decodes them in order. Codec holds the
 * compressors, cipher and output buffer that consecutive items share, so storing several items
 * through one also shows that no state leaks between them. Unencrypted compressed streams are also
 * inflated with plain zlib, and cut or bit-flipped streams must end in a defined result code.
 */
#include "container/stored_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "container/piece_file_for_test.h"

namespace {

// Stores fragments into real piece files the way the piece sink does: a
// fragment that would reach or pass the room left goes whole to the next
// piece. Keeps each piece's portion and the flags of every fragment.
class PieceSplitter : public FragmentOutput {
 public:
  // The folder is kept by reference and must outlive the splitter. Piece 0 is opened at once, so
  // WriteFragment has a file from its first call.
  PieceSplitter(const TempFolder& folder, uint64_t room) : folder_(folder), room_(room) {
    OpenPiece();
  }

  int32_t WriteFragment(const uint8_t* data, uint32_t length, uint32_t flags,
                        uint32_t crc) override {
    // Reaching the room exactly also moves on: with a room of 1048576 and 983040 bytes in the
    // piece, a fragment of 65536 makes the sum equal to the room and goes to a new piece. A
    // fragment is never split, so one at least as large as the room is still written whole to its
    // fresh piece.
    if (in_piece_ + length >= room_) {
      ++pieces_;
      OpenPiece();
    }
    int32_t result = file_->Write(data, length);
    in_piece_ += length;
    flags_.push_back(flags);
    lengths_.push_back(length);
    // The encoder passes a running value, so the last one kept covers the whole item, whichever
    // pieces it went to.
    crc_ = crc;
    return result;
  }

  std::string PiecePath(int k) const { return folder_.Linux("piece" + std::to_string(k)); }
  // pieces_ is the index of the current piece, so the count is one higher.
  int pieces() const { return pieces_ + 1; }
  const std::vector<uint32_t>& flags() const { return flags_; }
  const std::vector<uint32_t>& lengths() const { return lengths_; }
  uint32_t crc() const { return crc_; }
  // Ends writing so that the piece files can be read back. file_ is null afterwards, so no
  // fragment may follow.
  void Close() { file_.reset(); }

 private:
  void OpenPiece() {
    // The assignment destroys the previous PieceFile, which leaves only the newest piece open.
    file_ = std::make_unique<PieceFile>(PiecePath(pieces_), true);
    in_piece_ = 0;
  }

  const TempFolder& folder_;
  const uint64_t room_;
  std::unique_ptr<PieceFile> file_;
  int pieces_ = 0;
  uint64_t in_piece_ = 0;
  std::vector<uint32_t> flags_;
  std::vector<uint32_t> lengths_;
  uint32_t crc_ = 0;
};

// One combination of compression and encryption; the name serves only as a label in failure
// messages.
struct Mode {
  const char* name;
  bool compressed;
  int key_bits;  // 0: not encrypted
};

// Compression with a 192-bit key is left out here; the test of an item given up halfway uses that
// pair.
const Mode kModes[] = {{"plain", false, 0},
                       {"compressed", true, 0},
                       {"aes128", false, 128},
                       {"aes192", false, 192},
                       {"aes256", false, 256},
                       {"compressed+aes128", true, 128},
                       {"compressed+aes256", true, 256}};

std::vector<uint8_t> Input(size_t size) {
  // Half text, half noise, so deflate has work of both kinds.
  std::vector<uint8_t> v(size);
  // Seeding with the size makes the bytes repeatable: the same size gives the same input on each
  // call.
  std::mt19937 rng(static_cast<uint32_t>(size));
  for (size_t i = 0; i < size; ++i) {
    // Blocks of 4096 bytes alternate, text first: byte 4095 is still text, byte 5000 lies in block
    // 1 and is noise. Inputs of up to 4096 bytes are therefore text only.
    v[i] = (i / 4096) % 2 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>("kestrun "[i % 8]);
  }
  return v;
}

// State that outlives a single item. Store makes a new encoder for each item but hands it these
// same objects, so an item starts with whatever the one before left in them.
struct Codec {
  ZlibStream zlib;
  ItemDeflater whole;
  bool one_call = true;  // false: every item goes through the streaming deflater
  CipherState cipher;
  std::vector<uint8_t> output = std::vector<uint8_t>(kOutputBufferSize);

  explicit Codec(const Mode& mode, size_t limit = ItemDeflater::kDefaultLimit) : whole(limit) {
    // ASSERT_EQ cannot be used in a constructor, so a failed Init is recorded and the test runs
    // on.
    EXPECT_EQ(zlib.Init(ZlibStream::Mode::kDeflate), 0);
    if (mode.key_bits != 0) {
      // The password "key" as UTF-16LE without a closing NUL, six bytes. Restore must derive from
      // the same bytes or its key will not match.
      const uint8_t pw[] = {'k', 0, 'e', 0, 'y', 0};
      cipher.DeriveKey(pw, sizeof pw, mode.key_bits);
      // Called once for the Codec and not for each item, so the items stored through it share one
      // seed.
      cipher.StartSet();
    }
  }
};

// Pumps `input` in passes of `pass` bytes into `out`.
int32_t Store(Codec& codec, const Mode& mode, const std::vector<uint8_t>& input, size_t pass,
              FragmentOutput& out) {
  StoredStreamEncoder encoder(codec.zlib, codec.one_call ? &codec.whole : nullptr, codec.cipher,
                              codec.output, out, mode.compressed, mode.key_bits != 0);
  int32_t result = encoder.Start();
  // Empty input skips the loop, which leaves it to Finish alone to produce the item's last
  // fragment. The first result other than 0 stops the pump and is returned without calling Finish.
  for (size_t at = 0; result == 0 && at < input.size(); at += pass) {
    // The last pass may be shorter: 65536 bytes in passes of 7000 make nine full passes and one of
    // 2536.
    result = encoder.Add(input.data() + at, std::min(pass, input.size() - at));
  }
  return result == 0 ? encoder.Finish() : result;
}

// Decodes the stored bytes of every piece in order, in 64 KiB reads, the
// last read of the last piece final, as restore does.
int32_t Restore(const Mode& mode, const std::vector<std::vector<uint8_t>>& portions,
                std::vector<uint8_t>* out) {
  ZlibStream zlib;
  CipherState cipher;
  if (mode.key_bits != 0) {
    const uint8_t pw[] = {'k', 0, 'e', 0, 'y', 0};
    cipher.DeriveKey(pw, sizeof pw, mode.key_bits);
    cipher.StartSet();  // a fresh seed: the stream's own seed must win
  }
  StoredStreamDecoder decoder(zlib, cipher);
  decoder.Configure(mode.key_bits != 0, mode.compressed);
  // StartItem has to come before the first Decode of an item. It is called once although the item
  // may span several pieces, because the portions form one continuous stream.
  int32_t result = decoder.StartItem();
  if (result != 0) return result;
  auto sink = [out](const uint8_t* p, size_t n) {
    out->insert(out->end(), p, p + n);
    return 0;
  };
  for (size_t k = 0; k < portions.size(); ++k) {
    const std::vector<uint8_t>& portion = portions[k];
    size_t at = 0;
    // The body runs at least once, so an empty portion still reaches the decoder. For an empty
    // plain item that one call with zero bytes is the only one that can carry the final mark.
    do {
      size_t n = std::min<size_t>(65536, portion.size() - at);
      // Only the read that reaches the end of the last portion is final. A last portion of 100000
      // bytes is read as 65536 and 34464, the second one final; one of exactly 65536 bytes has a
      // single, final read.
      bool final = k + 1 == portions.size() && at + n == portion.size();
      result = decoder.Decode(portion.data() + at, n, final, sink);
      if (result != 0) return result;
      at += n;
    } while (at < portion.size());
  }
  return 0;
}

// Loads the pieces from 0 upwards, the order they were written in, which Restore relies on to join
// them into one stream.
std::vector<std::vector<uint8_t>> Portions(const PieceSplitter& splitter) {
  std::vector<std::vector<uint8_t>> portions;
  for (int k = 0; k < splitter.pieces(); ++k)
    portions.push_back(ReadWholeFile(splitter.PiecePath(k)));
  return portions;
}

TEST(StoredStreamTest, RoundTripsInEveryMode) {
  // 15, 16 and 17 lie on both sides of the 16-byte cipher block, where the padding grows by a
  // block. 5 MiB is there to force cuts between pieces.
  const size_t sizes[] = {0, 1, 15, 16, 17, 16384, 5u << 20};
  for (const Mode& mode : kModes) {
    for (bool one_call : {true, false}) {
      Codec codec(mode);
      codec.one_call = one_call;
      for (size_t size : sizes) {
        SCOPED_TRACE(std::string(mode.name) + " " + std::to_string(size) +
                     (one_call ? " one call" : " streamed"));
        TempFolder folder;
        std::vector<uint8_t> input = Input(size);
        // Several-megabyte items are cut across pieces of about 1 MiB.
        PieceSplitter splitter(folder, 1u << 20);
        ASSERT_EQ(Store(codec, mode, input, 256 * 1024, splitter), 0);
        splitter.Close();
        // Uncompressed data keeps its size, so 5 MiB cannot fit in fewer than five pieces. How far
        // compressed data shrinks depends on its content, so no count is expected there.
        if (size == (5u << 20) && !mode.compressed) {
          EXPECT_GE(splitter.pieces(), 5);
        }

        // First fragment 0x21 (or 0x23 when it is the only one), last 0x23.
        ASSERT_FALSE(splitter.flags().empty());
        EXPECT_EQ(splitter.flags().back(), 0x23u);
        // With a single fragment this loop has no rounds, and 0x23 is all that is checked.
        for (size_t i = 0; i + 1 < splitter.flags().size(); ++i) {
          EXPECT_EQ(splitter.flags()[i], 0x21u);
        }

        std::vector<std::vector<uint8_t>> portions = Portions(splitter);
        uint32_t crc = 0;
        size_t stored = 0;
        for (const auto& p : portions) {
          // Feeding each result into the next call gives the same CRC as one pass over the joined
          // portions. Empty portions are skipped because their pointer may be null, and for a null
          // buffer crc32_z returns its start value 0, which would lose the running CRC.
          if (!p.empty()) crc = static_cast<uint32_t>(crc32_z(crc, p.data(), p.size()));
          stored += p.size();
        }
        EXPECT_EQ(splitter.crc(), crc);
        if (mode.key_bits != 0 && !mode.compressed) {
          // 8 bytes of seed, then the data padded up to the next full block, with a whole block
          // added when it already ends on one: 15 bytes are stored as 24, 16 bytes as 40.
          EXPECT_EQ(stored, 8 + 16 * (size / 16 + 1));
        } else if (mode.key_bits == 0 && !mode.compressed) {
          EXPECT_EQ(stored, size);
        }
        std::vector<uint8_t> back;
        ASSERT_EQ(Restore(mode, portions, &back), 0);
        EXPECT_TRUE(back == input);
      }
    }
  }
}

// Inflates a whole stored stream with zlib itself, as any reader would.
// Empty when zlib does not find one complete raw deflate stream.
std::vector<uint8_t> InflateWithZlib(const std::vector<uint8_t>& stored, size_t expected) {
  z_stream s{};
  // Negative window bits select raw deflate, with no zlib header or checksum around it.
  if (inflateInit2(&s, -15) != Z_OK) return {};
  // The spare byte lets a stream that yields too much show up as a length mismatch. It also gives
  // zlib a real output pointer when nothing is expected.
  std::vector<uint8_t> out(expected + 1);
  s.next_in = const_cast<Bytef*>(stored.data());
  s.avail_in = static_cast<uInt>(stored.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&s, Z_FINISH);
  out.resize(s.total_out);
  // Input left over after the end of the stream counts as a failure too.
  const bool whole = result == Z_STREAM_END && s.avail_in == 0;
  inflateEnd(&s);
  // A failed inflate gives the single byte 0xEE because an empty result would equal the source of
  // a zero-size item and let the comparison pass.
  return whole ? out : std::vector<uint8_t>{0xEE};
}

std::vector<uint8_t> Content(const std::string& kind, size_t size) {
  if (kind == "zeros") return std::vector<uint8_t>(size, 0);
  if (kind == "noise") {
    std::vector<uint8_t> v(size);
    // The offset gives this noise another seed than Input uses for the same size.
    std::mt19937 rng(static_cast<uint32_t>(size) + 3);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
  }
  return Input(size);  // text and noise in turns
}

// Items at, below and above the one-call limit, read in passes that do and
// do not divide it: the stream zlib inflates is the source, handed out in
// full deflate chunks with only the last one shorter and marked 0x02.
TEST(StoredStreamTest, CompressedStreamsInflateWithZlibAcrossTheOneCallLimit) {
  // A limit far below the default keeps the items small while their sizes still fall on both sides
  // of it. One Codec serves them all, so items within the limit and items above it follow each
  // other on shared state.
  const size_t limit = 64 * 1024;
  const Mode mode{"compressed", true, 0};
  const size_t sizes[] = {0, 1, limit - 1, limit, limit + 1, 3 * limit + 5};
  const size_t passes[] = {7000, limit, kWorkBufferSize};
  Codec codec(mode, limit);
  for (const char* kind : {"zeros", "noise", "mixed"}) {
    for (size_t size : sizes) {
      for (size_t pass : passes) {
        SCOPED_TRACE(std::string(kind) + " " + std::to_string(size) + " in passes of " +
                     std::to_string(pass));
        TempFolder folder;
        // A room of 1 GiB is never reached, so the whole stream lies in piece 0 and can be read
        // from one file.
        PieceSplitter splitter(folder, 1u << 30);
        const std::vector<uint8_t> input = Content(kind, size);
        ASSERT_EQ(Store(codec, mode, input, pass, splitter), 0);
        splitter.Close();
        const std::vector<uint8_t> stored = ReadWholeFile(splitter.PiecePath(0));
        EXPECT_TRUE(InflateWithZlib(stored, size) == input);
        EXPECT_EQ(splitter.crc(), static_cast<uint32_t>(crc32_z(0, stored.data(), stored.size())));
        const std::vector<uint32_t>& lengths = splitter.lengths();
        ASSERT_FALSE(lengths.empty());
        for (size_t i = 0; i + 1 < lengths.size(); ++i) {
          EXPECT_EQ(lengths[i], ZlibStream::kDeflateChunk) << i;
          EXPECT_EQ(splitter.flags()[i], 0x21u) << i;
        }
        EXPECT_LE(lengths.back(), ZlibStream::kDeflateChunk);
        EXPECT_EQ(splitter.flags().back(), 0x23u);
        if (std::string(kind) == "zeros") {
          // The constant 64 carries the smallest items, for which the hundredth part is 0. For
          // 196613 zeros the bound is 1966 + 64 = 2030 bytes.
          EXPECT_LT(stored.size(), size / 100 + 64);
        }
        if (std::string(kind) == "noise") {
          // Noise does not shrink, so this bounds the growth instead: 65536 bytes must stay below
          // 65536 + 655 + 64 = 66255.
          EXPECT_LT(stored.size(), size + size / 100 + 64);
        }
      }
    }
  }
}

// The shipped limit itself, with the pump's own read pass, plain and
// encrypted.
TEST(StoredStreamTest, ItemsAtTheShippedOneCallLimitRoundTrip) {
  const size_t limit = ItemDeflater::kDefaultLimit;
  for (const Mode& mode : {Mode{"compressed", true, 0}, Mode{"compressed+aes256", true, 256}}) {
    Codec codec(mode);
    for (size_t size : {limit, limit + 1}) {
      SCOPED_TRACE(std::string(mode.name) + " " + std::to_string(size));
      TempFolder folder;
      PieceSplitter splitter(folder, 1u << 30);
      std::vector<uint8_t> input(size, 'k');
      // Two odd bytes in otherwise uniform data reveal a shifted middle or a lost end. At limit +
      // 1 the 'y' is the very byte that goes past the limit.
      input[size / 2] = 'x';
      input.back() = 'y';
      ASSERT_EQ(Store(codec, mode, input, kWorkBufferSize, splitter), 0);
      splitter.Close();
      // Encrypted bytes are no deflate stream, so only the unencrypted mode can be checked with
      // zlib directly.
      if (mode.key_bits == 0) {
        EXPECT_TRUE(InflateWithZlib(ReadWholeFile(splitter.PiecePath(0)), size) == input);
      }
      std::vector<uint8_t> back;
      ASSERT_EQ(Restore(mode, Portions(splitter), &back), 0);
      EXPECT_TRUE(back == input);
    }
  }
}

TEST(ItemDeflaterTest, CollectTakesNothingPastTheLimit) {
  ItemDeflater whole(100);
  const std::vector<uint8_t> bytes(150, 'a');
  EXPECT_TRUE(whole.Collect(bytes.data(), 60));
  // 60 + 41 would be 101, one over the limit, and the call is refused as a whole: the count stays
  // at 60. The 40 bytes offered next land exactly on 100 and are accepted.
  EXPECT_FALSE(whole.Collect(bytes.data(), 41));
  EXPECT_EQ(whole.collected(), 60u);
  EXPECT_TRUE(whole.Collect(bytes.data(), 40));
  EXPECT_EQ(whole.collected(), 100u);
  const uint8_t* out = nullptr;
  size_t length = 0;
  ASSERT_EQ(whole.Compress(&out, &length), 0);
  EXPECT_TRUE(InflateWithZlib(std::vector<uint8_t>(out, out + length), 100) ==
              std::vector<uint8_t>(100, 'a'));
  whole.Clear();
  EXPECT_EQ(whole.collected(), 0u);
  // The limit holds for a single call on an emptied collector as well.
  EXPECT_FALSE(whole.Collect(bytes.data(), 101));
}

TEST(StoredStreamTest, EmptyItems) {
  // Plain: one empty fragment with 0x23. Encrypted: exactly 24 bytes.
  // Compressed: the few bytes that finishing deflate gives.
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    TempFolder folder;
    Codec codec(mode);
    PieceSplitter splitter(folder, 1u << 20);
    ASSERT_EQ(Store(codec, mode, {}, kWorkBufferSize, splitter), 0);
    splitter.Close();
    size_t stored = ReadWholeFile(splitter.PiecePath(0)).size();
    if (!mode.compressed && mode.key_bits == 0) {
      EXPECT_EQ(splitter.lengths(), std::vector<uint32_t>{0});
      EXPECT_EQ(splitter.flags(), std::vector<uint32_t>{0x23});
    } else if (!mode.compressed) {
      // The 8-byte seed and one full block of padding.
      EXPECT_EQ(stored, 24u);
    } else {
      EXPECT_GT(stored, 0u);
      EXPECT_LT(stored, 64u);
    }
  }
}

TEST(StoredStreamTest, ItemsOfOneSetStartWithTheSameSeed) {
  const Mode mode{"compressed+aes256", true, 256};
  Codec codec(mode);
  TempFolder folder;
  std::vector<std::vector<uint8_t>> firsts;
  for (size_t size : {size_t{10}, size_t{100000}}) {
    PieceSplitter splitter(folder, 1u << 30);
    ASSERT_EQ(Store(codec, mode, Input(size), kWorkBufferSize, splitter), 0);
    splitter.Close();
    std::vector<uint8_t> stored = ReadWholeFile(splitter.PiecePath(0));
    // The stored stream opens with the seed, readable without the key. It is copied out here
    // because the next item is written to the same piece path.
    firsts.emplace_back(stored.begin(), stored.begin() + 8);
  }
  EXPECT_EQ(firsts[0], firsts[1]);
  EXPECT_EQ(0, std::memcmp(firsts[0].data(), codec.cipher.seed().data(), 8));
}

TEST(StoredStreamTest, ReadFailureMarksTheItem) {
  const Mode mode{"compressed", true, 0};
  Codec codec(mode);
  TempFolder folder;
  PieceSplitter splitter(folder, 1u << 30);
  // The encoder is driven by hand because Store offers no point between the last Add and Finish at
  // which to report the failure.
  StoredStreamEncoder encoder(codec.zlib, &codec.whole, codec.cipher, codec.output, splitter, true,
                              false);
  ASSERT_EQ(encoder.Start(), 0);
  std::vector<uint8_t> input = Input(100000);
  ASSERT_EQ(encoder.Add(input.data(), input.size()), 0);
  // This must come before Finish, whose last fragment carries the mark: 0x33 is the usual 0x23
  // with 0x10 added. Finish still succeeds and closes the stream properly, which is why the part
  // that was read can be decoded.
  encoder.MarkReadFailed();
  ASSERT_EQ(encoder.Finish(), 0);
  EXPECT_EQ(splitter.flags().back(), 0x33u);
  splitter.Close();
  std::vector<uint8_t> back;
  ASSERT_EQ(Restore(mode, Portions(splitter), &back), 0);
  EXPECT_TRUE(back == input);  // what was read before the failure is kept
}

TEST(StoredStreamTest, AnItemGivenUpHalfwayDoesNotSpoilTheNext) {
  const Mode mode{"compressed+aes192", true, 192};
  Codec codec(mode);
  TempFolder folder;
  PieceSplitter first(folder, 1u << 30);
  const std::vector<uint8_t> a = Input(300000), b = Input(200001);
  ASSERT_EQ(Store(codec, mode, a, kWorkBufferSize, first), 0);
  first.Close();
  const std::vector<uint8_t> stored_a = ReadWholeFile(first.PiecePath(0));
  // Both splitters name their first file alike, so the second item gets its own folder.
  TempFolder other;
  PieceSplitter second(other, 1u << 30);
  ASSERT_EQ(Store(codec, mode, b, kWorkBufferSize, second), 0);
  second.Close();
  const std::vector<uint8_t> stored_b = ReadWholeFile(second.PiecePath(0));

  ZlibStream zlib;
  CipherState cipher;
  const uint8_t pw[] = {'k', 0, 'e', 0, 'y', 0};
  // Only the key is derived, without StartSet, since the decoder takes the seed from the stream.
  cipher.DeriveKey(pw, sizeof pw, 192);
  StoredStreamDecoder decoder(zlib, cipher);
  decoder.Configure(true, true);
  auto ignore = [](const uint8_t*, size_t) { return 0; };
  ASSERT_EQ(decoder.StartItem(), 0);
  // Behind the 8-byte seed these are 993 bytes, 62 cipher blocks and one byte. The item is thus
  // dropped in mid-block with its inflate stream open, and the next StartItem has to discard both.
  ASSERT_EQ(decoder.Decode(stored_a.data(), 1001, false, ignore), 0);  // then given up
  std::vector<uint8_t> back;
  auto keep = [&back](const uint8_t* p, size_t n) {
    back.insert(back.end(), p, p + n);
    return 0;
  };
  ASSERT_EQ(decoder.StartItem(), 0);
  ASSERT_EQ(decoder.Decode(stored_b.data(), stored_b.size(), true, keep), 0);
  EXPECT_TRUE(back == b);
}

TEST(StoredStreamTest, DamagedStreamsFailTheItem) {
  for (const Mode& mode : kModes) {
    if (!mode.compressed && mode.key_bits == 0) continue;  // plain bytes carry no structure
    SCOPED_TRACE(mode.name);
    TempFolder folder;
    Codec codec(mode);
    PieceSplitter splitter(folder, 1u << 30);
    std::vector<uint8_t> input = Input(300000);
    ASSERT_EQ(Store(codec, mode, input, kWorkBufferSize, splitter), 0);
    splitter.Close();
    std::vector<uint8_t> stored = ReadWholeFile(splitter.PiecePath(0));
    // Cut in half, one byte short, and a stub of 3 bytes that cannot even hold the seed. Encrypted
    // without compression, the item is stored as 300024 bytes; its half has the seed, 9375 blocks
    // and 4 bytes, so the last block is incomplete.
    std::vector<std::vector<uint8_t>> damaged = {
        std::vector<uint8_t>(stored.begin(), stored.begin() + stored.size() / 2),
        std::vector<uint8_t>(stored.begin(), stored.end() - 1),
        std::vector<uint8_t>(stored.begin(), stored.begin() + 3),
    };
    for (const auto& d : damaged) {
      std::vector<uint8_t> back;
      EXPECT_EQ(Restore(mode, {d}, &back), 99) << d.size();
    }
  }
}

TEST(StoredStreamTest, CorruptedStreamsNeverLoopOrCrash) {
  // Without a checksum in the format a flipped byte may go unnoticed; what
  // must hold is that decoding ends, within its bounds, with 0 or 99.
  std::mt19937 rng(21);
  for (const Mode& mode : kModes) {
    if (!mode.compressed) continue;
    SCOPED_TRACE(mode.name);
    TempFolder folder;
    Codec codec(mode);
    PieceSplitter splitter(folder, 1u << 30);
    ASSERT_EQ(Store(codec, mode, Input(100000), kWorkBufferSize, splitter), 0);
    splitter.Close();
    const std::vector<uint8_t> stored = ReadWholeFile(splitter.PiecePath(0));
    for (int round = 0; round < 60; ++round) {
      // Each round starts from the intact stream, so damage does not add up over the rounds.
      std::vector<uint8_t> bad = stored;
      // Rounds cycle through one to four flips of a single bit. Two flips may hit the same bit and
      // cancel out, which the accepted result 0 allows for.
      for (int flips = 0; flips < 1 + round % 4; ++flips)
        bad[rng() % bad.size()] ^= 1u << (rng() % 8);
      std::vector<uint8_t> back;
      int32_t result = Restore(mode, {bad}, &back);
      EXPECT_TRUE(result == 0 || result == 99) << result;
    }
  }
}

}  // namespace
