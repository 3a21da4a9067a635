// Crafted reduced streams for the corners that real archives do not reach: follower-set coding,
// the escape sequences and back-references of every factor, and the ring's first pass.
#include "archive/unzip/decoders/Unreduce.h"

#include <gtest/gtest.h>

#include <map>
#include <new>
#include <optional>
#include <string>

#include "tests/support/NoMemory.h"
#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

// Writes a reduced stream: the follower sets for symbol 255 down to 0, then the symbols, each
// coded in the context of the one before it (symbol 0 for the first).
class ReduceStream {
 public:
  explicit ReduceStream(std::map<std::uint8_t, Bytes> sets = {}) : Sets(std::move(sets)) {
    for (int symbol = 255; symbol >= 0; --symbol) {
      const Bytes& set = SetOf(static_cast<std::uint8_t>(symbol));
      Writer.Bits(static_cast<std::uint32_t>(set.size()), 6);  // count
      for (std::uint8_t follower : set)
        Writer.Bits(follower, 8);
    }
  }

  // A symbol sent as is: 8 bits, after a flag bit 1 when the context's set is not empty.
  ReduceStream& Literal(std::uint8_t symbol) {
    if (!SetOf(Previous).empty()) Writer.Bits(1, 1);
    Writer.Bits(symbol, 8);
    Previous = symbol;
    return *this;
  }
  ReduceStream& Literals(const Bytes& symbols) {
    for (std::uint8_t symbol : symbols)
      Literal(symbol);
    return *this;
  }
  // A symbol sent as an index into the context's set: a flag bit 0, then indexBits bits.
  ReduceStream& Follower(std::uint32_t index, int indexBits) {
    const Bytes& set = SetOf(Previous);
    Writer.Bits(0, 1).Bits(index, indexBits);
    Previous = index < set.size() ? set[index] : 0;
    return *this;
  }
  // The escape byte, the escape value, the length extension if given, the distance's low byte.
  ReduceStream& Match(std::uint8_t value, std::optional<std::uint8_t> extension,
                      std::uint8_t distanceLow) {
    Literal(0x90).Literal(value);
    if (extension) Literal(*extension);
    return Literal(distanceLow);
  }
  Bytes Finish() const { return Writer.Finish(); }

 private:
  const Bytes& SetOf(std::uint8_t symbol) const {
    static const Bytes empty;
    const auto it = Sets.find(symbol);
    return it == Sets.end() ? empty : it->second;
  }

  std::map<std::uint8_t, Bytes> Sets;
  BitWriter Writer;
  std::uint8_t Previous = 0;
};

// What a back-reference means: each byte repeats the one distance back; before the start of the
// output there are zeros.
void CopyBack(Bytes& out, std::size_t distance, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i)
    out.push_back(out.size() >= distance ? out[out.size() - distance] : 0);
}

// Literals that avoid the escape byte.
Bytes Filler(std::size_t size) {
  Bytes bytes(size);
  std::uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1103515245 + 12345;
    b = static_cast<std::uint8_t>(x >> 16);
    if (b == 0x90) b = 0x91;
  }
  return bytes;
}

// The methods of the four compression factors.
constexpr std::uint16_t Factor1 = Method::ReducedFactor1;
constexpr std::uint16_t Factor2 = Method::ReducedFactor1 + 1;
constexpr std::uint16_t Factor3 = Method::ReducedFactor1 + 2;
constexpr std::uint16_t Factor4 = Method::ReducedFactor4;

DecoderOutcome Unreduce(std::uint16_t method, const Bytes& data, std::int32_t uncompressedSize) {
  DecoderInput input;
  input.Data = data;
  input.UncompressedSize = uncompressedSize;
  return RunDecoder(input, [method](StreamState& state) { return UnreduceEntry(state, method); });
}

struct ReduceCase {
  std::string Description;
  std::uint16_t Method;
  Bytes Data;
  Bytes Expected;
  std::int32_t UncompressedSize = -1;  // -1: the size of Expected
};

void PrintTo(const ReduceCase& c, std::ostream* out) {
  *out << c.Description;
}

// A stream of filler literals followed by one back-reference, and the output it must give.
ReduceCase BackReference(std::string description, std::uint16_t method, std::size_t before,
                         std::uint8_t value, std::optional<std::uint8_t> extension,
                         std::uint8_t distanceLow, std::size_t distance, std::size_t length) {
  const Bytes filler = Filler(before);
  Bytes expected = filler;
  CopyBack(expected, distance, length);
  return {std::move(description), method,
          ReduceStream().Literals(filler).Match(value, extension, distanceLow).Finish(), expected};
}

Bytes B(std::string_view text) {
  return ToBytes(text);
}

std::vector<ReduceCase> ReduceCases() {
  std::vector<ReduceCase> cases = {
      {"symbols after empty follower sets are 8 bits", Factor1,
       ReduceStream().Literals(B("abc")).Finish(), B("abc")},
      {"the first symbol is predicted by symbol 0", Factor2,
       ReduceStream({{0, B("mn")}}).Follower(1, 1).Literal('o').Finish(), B("no")},
      {"a follower index, and a literal after a flag bit", Factor3,
       ReduceStream({{'a', B("xyz")}})
           .Literal('a')
           .Follower(2, 2)
           .Literal('b')
           .Literal('a')
           .Literal('q')
           .Finish(),
       B("azbaq")},
      {"an index beyond the set's count yields 0", Factor4,
       ReduceStream({{'a', B("xyz")}}).Literal('a').Follower(3, 2).Literal('b').Finish(),
       Bytes{'a', 0, 'b'}},
      {"a set of one element still costs an index bit", Factor1,
       ReduceStream({{'a', B("q")}}).Literal('a').Follower(0, 1).Literal('r').Finish(), B("aqr")},
      {"a set of 63 elements takes 6 index bits", Factor1,
       ReduceStream({{'a', Filler(63)}}).Literal('a').Follower(62, 6).Literal('r').Finish(),
       Bytes{'a', Filler(63)[62], 'r'}},
      // The 0 after the escape byte is coded in the escape byte's context.
      {"escape then 0 is the escape byte itself", Factor2,
       ReduceStream({{0x90, Bytes{0}}})
           .Literal('a')
           .Literal(0x90)
           .Follower(0, 1)
           .Literal('b')
           .Finish(),
       Bytes{'a', 0x90, 'b'}},
      // 144 as the escape value: length field 16, distance 256 + 0 + 1, all before the start.
      {"escape then 144 starts a back-reference", Factor1,
       ReduceStream().Literals(B("abc")).Match(0x90, std::nullopt, 0).Finish(),
       Concat({B("abc"), Bytes(19, 0)})},
      {"a back-reference partly before the start", Factor4,
       ReduceStream().Literals(B("abcd")).Match(0x03, std::nullopt, 5).Finish(),
       Concat({B("abcd"), Bytes{0, 0, 'a', 'b', 'c', 'd'}})},
      {"a back-reference longer than the remaining size is written whole", Factor1,
       ReduceStream().Literals(B("abc")).Match(0x02, std::nullopt, 2).Literal('z').Finish(),
       B("abcabcab"), 5},
      // Factor 1: the escape value's top bit is the distance's high part; factor 4: its high
      // nibble. A length field equal to the mask takes the next symbol as an extension.
      BackReference("factor 1: length field 127 and extension 255 copy 385 bytes", Factor1, 1, 0x7F,
                    255, 0, 1, 385),
      BackReference("factor 1: distance high bit", Factor1, 400, 0x82, std::nullopt, 43, 300, 5),
      BackReference("factor 2: distance high bits", Factor2, 1000, 0xC5, std::nullopt, 10, 779, 8),
      BackReference("factor 2: length field 63 and extension 255", Factor2, 10, 0x3F, 255, 0, 1,
                    321),
      BackReference("factor 3: distance high bits", Factor3, 2000, 0xA1, std::nullopt, 200, 1481,
                    4),
      BackReference("factor 3: length field 31 and extension 0", Factor3, 10, 0x1F, 0, 2, 3, 34),
      BackReference("factor 4: the longest distance", Factor4, 4200, 0xF3, std::nullopt, 255, 4096,
                    6),
      BackReference("factor 4: length field 15 with the high nibble set", Factor4, 4000, 0xFF, 7, 0,
                    3841, 25),
  };

  // Back-references that cross the end of the 16 KB ring, first at the destination, then at the
  // source, after the ring has been written out once.
  const Bytes filler = Filler(16380);
  Bytes expected = filler;
  CopyBack(expected, 100, 20);  // 16380..16400: the ring is written out at 16384
  CopyBack(expected, 30, 14);   // from 16370: the source starts before the ring's end
  expected.insert(expected.end(), {'e', 'n', 'd'});
  cases.push_back({"back-references across the end of the ring", Factor4,
                   ReduceStream()
                       .Literals(filler)
                       .Match(0x0F, 2, 99)
                       .Match(0x0B, std::nullopt, 29)
                       .Literals(B("end"))
                       .Finish(),
                   expected});
  return cases;
}

class UnreduceCases : public testing::TestWithParam<ReduceCase> {};

TEST_P(UnreduceCases, DecodesAsExpected) {
  const ReduceCase& c = GetParam();
  const std::int32_t size =
      c.UncompressedSize < 0 ? static_cast<std::int32_t>(c.Expected.size()) : c.UncompressedSize;
  const DecoderOutcome outcome = Unreduce(c.Method, c.Data, size);
  EXPECT_EQ(outcome.Result, ResultOk);
  EXPECT_EQ(outcome.Output, c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Streams, UnreduceCases, testing::ValuesIn(ReduceCases()),
                         [](const testing::TestParamInfo<ReduceCase>& info) {
                           return CamelCaseName(info.param.Description);
                         });

TEST(Unreduce, SizeZeroReadsTheFollowerSetsAndWritesNothing) {
  const Bytes data = ReduceStream({{'a', B("xyz")}}).Literals(B("abc")).Finish();
  const DecoderOutcome outcome = Unreduce(Factor1, data, 0);
  EXPECT_EQ(outcome.Result, ResultOk);
  EXPECT_TRUE(outcome.Output.empty());
  // 256 counts of 6 bits and 3 symbols of 8 bits: 1560 bits, 195 bytes.
  EXPECT_EQ(outcome.State->Bits.InputIndex, 195);
  EXPECT_EQ(outcome.State->Bits.BitCount, 0);
}

// The input runs out (the archive ends) before the expected size is reached.
TEST(Unreduce, ExhaustedInputEndsWithReadError) {
  for (const std::int32_t size : {1000, UnknownSize}) {
    SCOPED_TRACE(size);
    const DecoderOutcome outcome =
        Unreduce(Factor2, ReduceStream().Literals(B("abc")).Finish(), size);
    EXPECT_EQ(outcome.Result, ResultReadError);
    ASSERT_GE(outcome.Output.size(), 3u);
    EXPECT_EQ(Bytes(outcome.Output.begin(), outcome.Output.begin() + 3), B("abc"));
  }
}

// When the follower table cannot be allocated, nothing is read or written.
TEST(Unreduce, FailedAllocationEndsWithReadError) {
  DecoderInput input;
  input.Data = ReduceStream().Literals(B("abc")).Finish();
  input.UncompressedSize = 3;
  const DecoderOutcome outcome = RunDecoder(
      input, WithoutMemory([](StreamState& state) { return UnreduceEntry(state, Factor1); }));
  EXPECT_EQ(outcome.Result, ResultReadError);
  EXPECT_TRUE(outcome.Output.empty());
  EXPECT_EQ(outcome.State->BytesRead, 0);
}

}  // namespace
