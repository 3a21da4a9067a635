// Crafted imploded streams for the corners that real archives do not reach: packed code-length
// tables that miss their count, incomplete trees, length code 63, back-references before the
// start and across the window's end, the distance lookup of large entries, empty entries and
// entries whose size is left to a data descriptor.
#include "archive/unzip/decoders/Explode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/NoMemory.h"
#include "tests/support/PrefixCode.h"
#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

// Lengths made of runs: {count, length} pairs in symbol order.
Lengths Runs(std::initializer_list<std::pair<int, std::uint16_t>> runs) {
  Lengths lengths;
  for (const auto& [count, length] : runs)
    lengths.insert(lengths.end(), static_cast<std::size_t>(count), length);
  return lengths;
}

// Complete codes with codes longer than the first-level lookups, so that the streams below go
// through sub-tables too: literal codes of 4 to 12 bits (lookup 9), length and distance codes of
// 2 to 9 bits (lookup 7 or 8). Length code 63 has 9 bits; distance code 0 has 9 bits.
const Lengths LiteralLengths = Runs({{8, 4}, {32, 7}, {64, 9}, {120, 10}, {32, 12}});
const Lengths LengthLengths = Runs({{3, 2}, {4, 7}, {55, 8}, {2, 9}});
const Lengths DistanceLengths = Runs({{2, 9}, {55, 8}, {4, 7}, {3, 2}});

// A packed table of the given runs: the number of runs less one, then the runs.
Bytes Packed(const Bytes& runs) {
  Bytes packed{static_cast<std::uint8_t>(runs.size() - 1)};
  packed.insert(packed.end(), runs.begin(), runs.end());
  return packed;
}

// The packed code-length table of lengths: the number of runs less one, then per run the repeat
// count less one (high nibble) and the length less one (low nibble).
Bytes Pack(const Lengths& lengths) {
  Bytes runs;
  for (std::size_t i = 0; i < lengths.size();) {
    std::size_t j = i;
    while (j < lengths.size() && lengths[j] == lengths[i] && j - i < 16)
      ++j;
    runs.push_back(static_cast<std::uint8_t>((j - i - 1) << 4 | (lengths[i] - 1)));
    i = j;
  }
  return Packed(runs);
}

std::uint16_t FlagsOf(bool literalTree, bool dictionary8K) {
  return static_cast<std::uint16_t>((literalTree ? FlagImplodeLiteralTree : 0) |
                                    (dictionary8K ? FlagImplode8KDictionary : 0));
}

// Writes an imploded stream item by item and keeps the output it must decode to.
class ImplodeStream {
 public:
  explicit ImplodeStream(std::uint16_t flags, const Lengths& literals = LiteralLengths,
                         const Lengths& lengths = LengthLengths,
                         const Lengths& distances = DistanceLengths)
      : LiteralTree((flags & FlagImplodeLiteralTree) != 0),
        LowBits((flags & FlagImplode8KDictionary) ? 7 : 6),
        LiteralTreeLengths(literals),
        LengthTree(lengths),
        DistanceTree(distances),
        LiteralCodes(CanonicalCodes(literals)),
        LengthCodes(CanonicalCodes(lengths)),
        DistanceCodes(CanonicalCodes(distances)) {
    if (LiteralTree) Append(Header, Pack(literals));
    Append(Header, Pack(lengths));
    Append(Header, Pack(distances));
  }

  // Kind bit 1, then the literal's code (sent complemented) or its 8 plain bits.
  ImplodeStream& Literal(std::uint8_t byte) {
    Items.Bits(1, 1);
    if (LiteralTree) {
      TreeCode(LiteralTreeLengths, LiteralCodes, byte);
    } else {
      Items.Bits(byte, 8);
    }
    Out.push_back(byte);
    return *this;
  }
  ImplodeStream& Literals(const Bytes& bytes) {
    for (std::uint8_t byte : bytes)
      Literal(byte);
    return *this;
  }

  // Kind bit 0, the low distance bits, the distance code, the length code and, for code 63, the
  // 8 extra bits. Bytes before the start of the output decode as zeros.
  ImplodeStream& Match(std::uint32_t distance, std::uint32_t length) {
    const std::uint32_t lengthCode = length - ShortestMatch();
    Items.Bits(0, 1).Bits(distance - 1, LowBits);
    TreeCode(DistanceTree, DistanceCodes, (distance - 1) >> LowBits);
    TreeCode(LengthTree, LengthCodes, lengthCode < 63 ? lengthCode : 63);
    if (lengthCode >= 63) Items.Bits(lengthCode - 63, 8);
    for (std::uint32_t i = 0; i < length; ++i)
      Out.push_back(Out.size() >= distance ? Out[Out.size() - distance] : 0);
    return *this;
  }

  std::uint32_t ShortestMatch() const { return LiteralTree ? 3 : 2; }
  std::uint32_t LongestMatch() const { return ShortestMatch() + 63 + 255; }
  std::uint32_t LongestDistance() const { return 64u << LowBits; }

  const Bytes& TreeHeader() const { return Header; }
  std::size_t ItemBits() const { return Items.BitLength(); }
  Bytes Finish() const {
    Bytes data = Header;
    Append(data, Items.Finish());
    return data;
  }
  const Bytes& Expected() const { return Out; }

 private:
  static void Append(Bytes& to, const Bytes& from) {
    to.insert(to.end(), from.begin(), from.end());
  }
  // The tree's codes go out complemented, first bit first.
  void TreeCode(const Lengths& tree, const std::vector<std::uint32_t>& codes,
                std::uint32_t symbol) {
    const int length = tree[symbol];
    Items.Code(~codes[symbol] & ((1u << length) - 1), length);
  }

  bool LiteralTree;
  int LowBits;
  Lengths LiteralTreeLengths;
  Lengths LengthTree;
  Lengths DistanceTree;
  std::vector<std::uint32_t> LiteralCodes;
  std::vector<std::uint32_t> LengthCodes;
  std::vector<std::uint32_t> DistanceCodes;
  Bytes Header;
  BitWriter Items;
  Bytes Out;
};

// Two bytes more than the data: an entry's data is followed by more of the archive, and the
// last lookups may look ahead into it.
const Bytes ArchiveTail = {0x50, 0x4B, 0x01, 0x02};

DecoderOutcome Explode(const Bytes& data, std::uint16_t flags, std::int32_t uncompressedSize,
                       std::int32_t compressedSize = -1, const Bytes& trailing = ArchiveTail) {
  return RunDecoder({.Data = data,
                     .Trailing = trailing,
                     .CompressedSize = compressedSize,
                     .UncompressedSize = uncompressedSize,
                     .EntryFlags = flags},
                    ExplodeEntry);
}

DecoderOutcome Explode(const ImplodeStream& stream, std::uint16_t flags) {
  return Explode(stream.Finish(), flags, static_cast<std::int32_t>(stream.Expected().size()));
}

const std::uint16_t Variants[] = {
    FlagsOf(false, false),  // two trees, 4 KB
    FlagsOf(false, true),   // two trees, 8 KB
    FlagsOf(true, false),   // three trees, 4 KB
    FlagsOf(true, true),    // three trees, 8 KB
};

std::string VariantName(const testing::TestParamInfo<std::uint16_t>& info) {
  return std::string((info.param & FlagImplodeLiteralTree) ? "ThreeTrees" : "TwoTrees") +
         ((info.param & FlagImplode8KDictionary) ? "8K" : "4K");
}

// ReadPackedLengths on its own: what it stores, its result and how far it reads.
TEST(ReadPackedLengths, FillsExactlyTheExpectedCount) {
  struct Case {
    const char* What;
    Bytes Packed;
    std::size_t Expected;
    ResultCode Result;
    std::size_t Consumed;  // bytes read
    Lengths Stored;        // checked on ResultOk
  };
  const Case cases[] = {
      {"runs that fill 64", Packed({0x21, 0xF4, 0xF4, 0xF4, 0xCF}), 64, ResultOk, 6,
       Runs({{3, 2}, {48, 5}, {13, 16}})},
      {"256 runs of one", Packed(Bytes(256, 0x07)), 256, ResultOk, 257, Lengths(256, 8)},
      // Eight runs announced: the fifth passes 64, and the three after it are not read.
      {"a run that passes 64 ends at once",
       {7, 0xF0, 0xF0, 0xF0, 0xE0, 0x10, 0x00, 0x00, 0x00},
       64,
       ResultFormatError,
       6,
       {}},
      {"runs one short of 64", Packed({0xF5, 0xF5, 0xF5, 0xE5}), 64, ResultFormatError, 5, {}},
      {"runs one short of 256", Packed(Bytes(255, 0x07)), 256, ResultFormatError, 256, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Bytes data = c.Packed;
    data.resize(data.size() + 8, 0x33);  // more runs that must not be read
    Lengths stored(256, 0);
    DecoderInput input;
    input.Data = data;
    const DecoderOutcome outcome = RunDecoder(input, [&](StreamState& state) {
      ResetBitInput(state);
      return ReadPackedLengths(state, std::span(stored.data(), c.Expected));
    });
    EXPECT_EQ(outcome.Result, c.Result);
    EXPECT_EQ(static_cast<std::size_t>(outcome.State->Bits.InputIndex), c.Consumed);
    if (c.Result == ResultOk) {
      EXPECT_EQ(Lengths(stored.begin(), stored.begin() + c.Expected), c.Stored);
    }
  }
}

// Every way the trees can be refused ends the entry before any output, with the tables built
// so far released (the asan preset's leak check holds the decoder to that).
TEST(ExplodeTrees, BadTablesAndIncompleteTreesAreFormatErrors) {
  auto withLength = [](Lengths lengths, std::size_t symbol, std::uint16_t length) {
    lengths[symbol] = length;
    return lengths;
  };
  struct Case {
    const char* What;
    std::uint16_t Flags;
    Bytes Tables;
  };
  const Bytes literals = Pack(LiteralLengths);
  const Bytes lengths = Pack(LengthLengths);
  const Bytes distances = Pack(DistanceLengths);
  const Case cases[] = {
      {"literal table passes 256", FlagsOf(true, false),
       Concat({Packed({0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7,
                       0xF7, 0xF7, 0xE7, 0xF7}),
               lengths, distances})},
      {"literal table ends at 255", FlagsOf(true, true),
       Concat({Pack(Lengths(255, 8)), lengths, distances})},
      {"length table ends at 63", FlagsOf(false, false), Concat({Pack(Lengths(63, 6)), distances})},
      {"distance table passes 64", FlagsOf(false, true),
       Concat({lengths, Packed({0xF5, 0xF5, 0xF5, 0xF5, 0x05})})},
      {"incomplete literal tree", FlagsOf(true, false),
       Concat({Pack(withLength(LiteralLengths, 0, 5)), lengths, distances})},
      {"incomplete length tree", FlagsOf(false, true),
       Concat({Pack(withLength(LengthLengths, 63, 10)), distances})},
      {"incomplete distance tree after two good ones", FlagsOf(true, true),
       Concat({literals, lengths, Pack(withLength(DistanceLengths, 63, 3))})},
      {"over-subscribed distance tree", FlagsOf(false, false),
       Concat({lengths, Pack(withLength(DistanceLengths, 0, 2))})},
      {"every distance code 16 bits long", FlagsOf(true, false),
       Concat({literals, lengths, Pack(Lengths(64, 16))})},
      {"every literal code 16 bits long", FlagsOf(true, true),
       Concat({Pack(Lengths(256, 16)), lengths, distances})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Items that would decode to output if the trees had been taken.
    Bytes data = c.Tables;
    const Bytes items = RandomBytes(200, 5);
    data.insert(data.end(), items.begin(), items.end());
    const DecoderOutcome outcome = Explode(data, c.Flags, 1000);
    EXPECT_EQ(outcome.Result, ResultFormatError);
    EXPECT_TRUE(outcome.Output.empty());
  }
}

// Good tables whose trees cannot be allocated: out of memory, like unreadable input, with
// nothing written.
TEST(ExplodeTrees, NoMemoryForTheTreesIsAReadError) {
  const Bytes data = Concat(
      {Pack(LiteralLengths), Pack(LengthLengths), Pack(DistanceLengths), RandomBytes(64, 6)});
  DecoderInput input;
  input.Data = data;
  input.UncompressedSize = 100;
  input.EntryFlags = FlagsOf(true, false);
  const DecoderOutcome outcome = RunDecoder(input, WithoutMemory(ExplodeEntry));
  EXPECT_EQ(outcome.Result, ResultReadError);
  EXPECT_TRUE(outcome.Output.empty());
}

class ExplodeVariant : public testing::TestWithParam<std::uint16_t> {};

// Literals and matches of every kind, across three window ends, against what they mean.
TEST_P(ExplodeVariant, ItemsDecodeToTheirMeaning) {
  const std::uint16_t flags = GetParam();
  ImplodeStream stream(flags);
  const std::uint32_t shortest = stream.ShortestMatch();
  const std::uint32_t longest = stream.LongestMatch();

  // Partly before the start: two zeros, then "abc" and the two zeros again, and 'a'.
  stream.Literals(ToBytes("abc")).Match(5, 8);
  stream.Literal('x').Match(1, 100);                         // distance 1 repeats the byte
  stream.Literals(ToBytes("0123456789")).Match(3, longest);  // code 63 with 255 extra
  stream.Match(7, shortest + 63).Match(11, shortest + 62);   // code 63 with 0 extra, code 62
  stream.Match(2, shortest);

  std::mt19937 random(static_cast<std::uint32_t>(flags) + 99);
  auto fillTo = [&](std::size_t size) {
    while (stream.Expected().size() < size) {
      const std::size_t left = size - stream.Expected().size();
      if (random() % 3 == 0 || left < longest) {
        stream.Literal(static_cast<std::uint8_t>(random()));
      } else {
        stream.Match(1 + random() % stream.LongestDistance(), shortest + random() % 300);
      }
    }
  };
  fillTo(10000);
  stream.Match(stream.LongestDistance(), 40);
  // The destination crosses the end of the window: the full window is written out first.
  fillTo(0x8000 - 50);
  stream.Match(1000, 300);
  fillTo(0x10000 - 10);
  stream.Match(2, 200);  // overlapping
  // The source crosses the end of the window, then the destination's part goes on from 0.
  fillTo(0x20000 + 100);
  stream.Match(300, 250);
  fillTo(0x28000 + 20);
  stream.Match(100, 200);  // overlapping
  fillTo(0x28000 + 2000);

  const DecoderOutcome outcome = Explode(stream, flags);
  EXPECT_EQ(outcome.Result, ResultOk);
  ASSERT_EQ(outcome.Output.size(), stream.Expected().size());
  EXPECT_TRUE(outcome.Output == stream.Expected());
  EXPECT_EQ(outcome.Crc, Crc32Of(stream.Expected()));
  EXPECT_EQ(Bytes(outcome.Output.begin(), outcome.Output.begin() + 11),
            (Bytes{'a', 'b', 'c', 0, 0, 'a', 'b', 'c', 0, 0, 'a'}));
}

// The decoder leaves the bit input just behind the last bit of the last item, where a data
// descriptor would follow; an entry of size 0 reads and builds its trees and nothing more.
TEST_P(ExplodeVariant, LeavesTheInputJustBehindWhatItConsumed) {
  const std::uint16_t flags = GetParam();
  for (const std::size_t items : {0, 1, 7, 300}) {
    SCOPED_TRACE(items);
    ImplodeStream stream(flags);
    std::mt19937 random(static_cast<std::uint32_t>(items));
    for (std::size_t i = 0; i < items; ++i) {
      if (i % 4 == 3) {
        stream.Match(1 + random() % 50, stream.ShortestMatch() + random() % 80);
      } else {
        stream.Literal(static_cast<std::uint8_t>(random()));
      }
    }
    Bytes data = stream.Finish();
    const Bytes garbage = RandomBytes(64, 3);
    data.insert(data.end(), garbage.begin(), garbage.end());
    const DecoderOutcome outcome =
        Explode(data, flags, static_cast<std::int32_t>(stream.Expected().size()));
    EXPECT_EQ(outcome.Result, ResultOk);
    EXPECT_EQ(outcome.Output, stream.Expected());
    const StreamState& state = *outcome.State;
    EXPECT_EQ(static_cast<std::size_t>(state.Bits.InputIndex * 8 - state.Bits.BitCount),
              stream.TreeHeader().size() * 8 + stream.ItemBits());
    EXPECT_LE(state.Bits.BitCount, 23);  // what NeedBits(16) may leave at most
    EXPECT_EQ(state.Bits.BitBuffer >> state.Bits.BitCount, 0u);
  }
}

// A match that runs past the expected size is written whole; the decoding then ends.
TEST_P(ExplodeVariant, MatchPastTheExpectedSizeIsWrittenWhole) {
  const std::uint16_t flags = GetParam();
  ImplodeStream stream(flags);
  stream.Literals(ToBytes("ab")).Match(2, 10).Literal('z');
  const DecoderOutcome outcome = Explode(stream.Finish(), flags, 5);
  EXPECT_EQ(outcome.Result, ResultOk);
  EXPECT_EQ(outcome.Output, ToBytes("abababababab"));
}

// Entries above 200000 compressed bytes look distances up on 8 bits, others on 7: the same
// stream, with its data padded to either size, decodes the same.
TEST_P(ExplodeVariant, DistanceLookupOfLargeEntriesGivesTheSameOutput) {
  const std::uint16_t flags = GetParam();
  ImplodeStream stream(flags);
  std::mt19937 random(7);
  stream.Literals(RandomBytes(300, 1));
  for (int i = 0; i < 3000; ++i)
    stream.Match(1 + random() % stream.LongestDistance(), stream.ShortestMatch() + random() % 20);
  for (const std::int32_t size : {200000, 200001}) {
    SCOPED_TRACE(size);
    Bytes data = stream.Finish();
    ASSERT_LT(data.size(), 200000u);
    data.resize(static_cast<std::size_t>(size), 0);
    const DecoderOutcome outcome =
        Explode(data, flags, static_cast<std::int32_t>(stream.Expected().size()));
    EXPECT_EQ(outcome.Result, ResultOk);
    EXPECT_TRUE(outcome.Output == stream.Expected());
  }
}

// With the sizes left to a data descriptor the decoder cannot know where the items end: it
// goes on into what follows the data until the archive ends. (Every accepted tree is complete,
// so no bit pattern is an invalid code and the decoding cannot end with a format error.)
TEST_P(ExplodeVariant, UnknownSizeDecodesUntilTheInputRunsOut) {
  const std::uint16_t flags = GetParam();
  ImplodeStream stream(flags);
  stream.Literals(ToBytes("unknown size")).Match(5, 30).Literals(RandomBytes(3000, 2));
  const DecoderOutcome outcome =
      Explode(stream.Finish(), flags, UnknownSize, UnknownSize, RandomBytes(5000, 4));
  EXPECT_EQ(outcome.Result, ResultReadError);
  ASSERT_GT(outcome.Output.size(), stream.Expected().size());
  EXPECT_TRUE(
      std::equal(stream.Expected().begin(), stream.Expected().end(), outcome.Output.begin()));
}

INSTANTIATE_TEST_SUITE_P(Variants, ExplodeVariant, testing::ValuesIn(Variants), VariantName);

}  // namespace
