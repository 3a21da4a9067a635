// Crafted shrunk streams for the corners that real archives do not reach: the control
// sequences, the bit budget, the free list of the partial clear and corrupt prefix chains.
#include "archive/unzip/decoders/Unshrink.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

// A shrunk stream written code by code at the current width.
class ShrinkStream {
 public:
  ShrinkStream& Code(std::uint32_t code) {
    Writer.Bits(code, Width);
    return *this;
  }
  ShrinkStream& Text(std::string_view text) {
    for (char c : text)
      Code(static_cast<std::uint8_t>(c));
    return *this;
  }
  ShrinkStream& Widen() {
    Code(256).Code(1);
    ++Width;
    return *this;
  }
  ShrinkStream& Clear() { return Code(256).Code(2); }
  Bytes Finish() const { return Writer.Finish(); }

 private:
  BitWriter Writer;
  int Width = 9;
};

DecoderOutcome Unshrink(const Bytes& data, std::int32_t compressedSize = -1) {
  DecoderInput input;
  input.Data = data;
  input.CompressedSize = compressedSize;
  return RunDecoder(input, UnshrinkEntry);
}

std::string Text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

struct ShrinkCase {
  const char* Description;
  Bytes Data;
  std::int32_t CompressedSize;  // -1: the size of Data
  ResultCode Result;
  std::optional<std::string> Output;  // checked when given
};

void PrintTo(const ShrinkCase& c, std::ostream* out) {
  *out << c.Description;
}

class UnshrinkCases : public testing::TestWithParam<ShrinkCase> {};

TEST_P(UnshrinkCases, DecodesAsExpected) {
  const ShrinkCase& c = GetParam();
  SCOPED_TRACE(c.Description);
  const DecoderOutcome outcome = Unshrink(c.Data, c.CompressedSize);
  EXPECT_EQ(outcome.Result, c.Result);
  if (c.Output) {
    EXPECT_EQ(Text(outcome.Output), *c.Output);
  }
}

// 300 literals define codes 257..556; the width stays 9 until the stream widens it.
std::string ManyLiterals() {
  std::string text;
  for (int i = 0; i < 300; ++i)
    text += static_cast<char>('A' + i % 26);
  return text;
}

const ShrinkCase ShrinkCases[] = {
    // 27 bits: the 5 bits of padding are fewer than a code.
    {"literals", ShrinkStream().Text("abc").Finish(), -1, ResultOk, "abc"},
    {"a defined code: 257 = a+b", ShrinkStream().Text("ab").Code(257).Finish(), -1, ResultOk,
     "abab"},
    // 257 is free when read: the previous string "a" plus its first byte.
    {"a code not yet defined", ShrinkStream().Text("a").Code(257).Finish(), -1, ResultOk, "aaa"},
    {"a free code other than the next one", ShrinkStream().Text("ab").Code(300).Finish(), -1,
     ResultOk, "abbb"},
    {"the table filling past 511 codes does not widen",
     ShrinkStream().Text(ManyLiterals()).Text("xyz").Finish(), -1, ResultOk,
     ManyLiterals() + "xyz"},
    {"four widenings reach 13 bits",
     ShrinkStream().Text("a").Widen().Widen().Widen().Widen().Text("b").Code(257).Finish(), -1,
     ResultOk, "abab"},
    {"a fifth widening fails",
     ShrinkStream().Text("a").Widen().Widen().Widen().Widen().Code(256).Code(1).Finish(), -1,
     ResultFormatError, std::nullopt},
    {"control sub-code 0", ShrinkStream().Text("a").Code(256).Code(0).Finish(), -1,
     ResultFormatError, std::nullopt},
    {"control sub-code 3", ShrinkStream().Text("a").Code(256).Code(3).Finish(), -1,
     ResultFormatError, std::nullopt},
    // NextFreeCode is still 257: nothing to examine, nothing freed, no code defined any more. "b"
    // would otherwise define 257 = a+b; 257 stays free and always decodes as the previous
    // string plus its first byte.
    {"a partial clear after the first code leaves no free code",
     ShrinkStream().Text("a").Clear().Text("b").Code(257).Text("c").Code(257).Finish(), -1,
     ResultOk, "abbbccc"},
    {"a compressed size of 2 holds the first code only", ShrinkStream().Text("abc").Finish(), 2,
     ResultOk, "a"},
    {"a compressed size of 0 decodes to nothing", ShrinkStream().Text("abc").Finish(), 0, ResultOk,
     ""},
    {"a compressed size of 1 cannot hold a code", ShrinkStream().Text("abc").Finish(), 1, ResultOk,
     ""},
    // 27 bits in 4 bytes, but a compressed size of 3: the budget is spent after code 256, and
    // its sub-code is read all the same.
    {"the sub-code is read beyond the budget", ShrinkStream().Text("a").Code(256).Code(3).Finish(),
     3, ResultFormatError, std::nullopt},
    {"the archive ends inside the entry's data", ShrinkStream().Text("abc").Finish(), 100,
     ResultReadError, std::nullopt},
    // 2^29 bytes make 2^32 bits, which a 32-bit budget would wrap to 0: only "a" and Ok.
    {"a compressed size of 512 MiB keeps its budget", ShrinkStream().Text("abc").Finish(), 1 << 29,
     ResultReadError, std::nullopt},
    // 258 is defined as 258+b, its own prefix: unwinding it never ends.
    {"a prefix chain that loops", ShrinkStream().Text("a").Code(258).Text("b").Code(258).Finish(),
     -1, ResultFormatError, std::nullopt},
    // 258 = 300+b, with 300 free. The clear unmarks 258's prefix 300 as it would a candidate,
    // which turns 300's free-list link into a positive value far above 8192; 300 then counts as
    // defined and its chain leads there.
    {"a prefix chain that leaves the table",
     ShrinkStream().Text("a").Code(300).Text("b").Clear().Code(300).Finish(), -1, ResultFormatError,
     std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Streams, UnshrinkCases, testing::ValuesIn(ShrinkCases),
                         [](const testing::TestParamInfo<ShrinkCase>& info) {
                           return CamelCaseName(info.param.Description);
                         });

TEST(Unshrink, UnknownSizeIsRefusedBeforeAnythingIsRead) {
  const DecoderOutcome outcome = Unshrink(ShrinkStream().Text("abc").Finish(), UnknownSize);
  EXPECT_EQ(outcome.Result, ResultNotSupported);
  EXPECT_TRUE(outcome.Output.empty());
  EXPECT_EQ(outcome.State->BytesRead, 0);
}

// Codes 257..262 as below; 258 and 260 are prefixes (of 260 and 262) and stay. The freed codes
// 257, 259, 261, 262 are reused in that order, then the list goes on at the old head, 263.
TEST(Unshrink, PartialClearFreesLeavesAndReusesThemAscending) {
  ShrinkStream s;
  s.Text("abc").Code(258).Text("d").Code(260).Text("e");  // 257 ab, 258 bc, 259 cb,
                                                          // 260 bcd, 261 db, 262 bcde
  s.Clear();
  s.Text("fghijk");  // 257 ef, 259 fg, 261 gh, 262 hi, 263 ij, 264 jk
  s.Code(257).Code(259).Code(261).Code(262).Code(263).Code(264).Code(258).Code(260);
  const DecoderOutcome outcome = Unshrink(s.Finish());
  EXPECT_EQ(outcome.Result, ResultOk);
  EXPECT_EQ(Text(outcome.Output),
            "abcbcdbcde"
            "fghijk"
            "effgghhiijjkbcbcd");
}

// After a first clear (as above) NextFreeCode is 257; "f" takes it and the head moves to 259.
// A second clear examines only 257 and 258: 260 (bcd, prefix 258) lies above the old head, so
// it keeps neither its prefix nor is it freed. 258 is reused for "gh", and 260 now reads as
// 258's new string plus its own suffix d.
TEST(Unshrink, CodesAboveTheOldHeadKeepNoPrefixAndStay) {
  ShrinkStream s;
  s.Text("abc").Code(258).Text("d").Code(260).Text("e");
  s.Clear();
  s.Text("f");   // 257 ef
  s.Clear();     // frees 257 and 258: 257 -> 258 -> 259 -> 261 -> ...
  s.Text("gh");  // 257 fg, 258 gh
  s.Code(260);
  const DecoderOutcome outcome = Unshrink(s.Finish());
  EXPECT_EQ(outcome.Result, ResultOk);
  EXPECT_EQ(Text(outcome.Output),
            "abcbcdbcde"
            "fgh"
            "ghd");
}

// Fills all 7936 table codes, with 257 (ab) the prefix of 259 (abc) and every other code a leaf.
// With the table full nothing is defined ("q"); the clear examines every code, keeps 257 and
// frees all others, which are reused from 258 upwards.
TEST(Unshrink, FullTableThenPartialClear) {
  ShrinkStream s;
  std::string expected =
      "ab"
      "ab"
      "c";
  s.Text("ab").Code(257).Text("c");  // 257 ab, 258 ba, 259 abc
  for (int code = 260; code <= 8192; ++code) {
    const char c = static_cast<char>('A' + code % 26);
    s.Text(std::string(1, c));
    expected += c;
  }
  s.Text("q");
  s.Code(257);  // still ab: the full table defined nothing for "q"
  s.Clear();
  s.Text("xy");  // 258 = (prev 257) ab + x, 259 = xy
  s.Code(258).Code(259).Code(257);
  expected +=
      "q"
      "ab"
      "xy"
      "abx"
      "xy"
      "ab";
  const DecoderOutcome outcome = Unshrink(s.Finish());
  EXPECT_EQ(outcome.Result, ResultOk);
  EXPECT_EQ(Text(outcome.Output), expected);
}

}  // namespace
