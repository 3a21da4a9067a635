// Crafted Deflate64 streams (ZIP method 9): length symbol 285 with its 16 extra bits, distance
// symbols 30 and 31 at their bounds, matches that reach 65536 bytes back, across the window's
// slides, and matches whose codes are too long for the fast loop. Each stream is decoded by the
// fast loop and by the exact one, and both must give the crafted output and stop behind its last
// bit. Deflate's own meanings of these symbols are the crafted deflate streams' (InflateTest).
#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>

#include "archive/unzip/decoders/Decoders.h"
#include "tests/support/Deflate.h"
#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

const PrefixCode& FixedLiterals = FixedLiteralCode();
const PrefixCode& FixedDistances = FixedDistanceCode();

Deflate Deflate64Stream() {
  Deflate d;
  d.format = &Deflate64Format;
  return d;
}

// Stored blocks of n pseudo-random bytes: a match from any other distance than its own copies
// other bytes.
void StoredHistory(Deflate& d, std::size_t n) {
  Bytes bytes(n);
  std::uint32_t state = 12345;
  for (auto& byte : bytes) {
    state = state * 1103515245 + 12345;
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  for (std::size_t at = 0; at < n; at += 65535) {
    const std::size_t piece = std::min<std::size_t>(65535, n - at);
    d.StoredBlock(false, Bytes(bytes.begin() + at, bytes.begin() + at + piece));
  }
}

// Length symbol 285: base 3 and 16 extra bits, from 3 (extra 0) to 65538 (extra 65535); and the
// lengths of symbol 284 on either side of 258.
Deflate LengthSymbol285() {
  Deflate d = Deflate64Stream();
  d.Header(true, Deflate::Fixed).Literals(FixedLiterals, "ab");
  d.Match(FixedLiterals, FixedDistances, 3, 2, 285).Match(FixedLiterals, FixedDistances, 65538, 1);
  d.Literal(FixedLiterals, 'c').Match(FixedLiterals, FixedDistances, 258, 3);
  d.Match(FixedLiterals, FixedDistances, 259, 7).End(FixedLiterals);
  return d;
}

// Distance symbols 30 (32769 to 49152) and 31 (49153 to 65536) at both ends, behind 70000 bytes
// of history; then matches of 65538 bytes from 65536 back, which fill more than one segment at
// a time and run the output through several slides of the window.
Deflate DistanceSymbols30And31() {
  Deflate d = Deflate64Stream();
  StoredHistory(d, 70000);
  d.Header(false, Deflate::Fixed);
  for (const int distance : {32768, 32769, 49152, 49153, 65535, 65536})
    d.Match(FixedLiterals, FixedDistances, 300, distance);
  d.End(FixedLiterals);
  d.Header(true, Deflate::Fixed);
  for (int i = 0; i < 6; ++i)
    d.Match(FixedLiterals, FixedDistances, 65538, 65536).Literal(FixedLiterals, 'x');
  d.End(FixedLiterals);
  return d;
}

// A dynamic block whose length symbols 284 and 285 and distance symbols 30 and 31 have codes of
// 15 bits: a match of 285 and 31 takes 60 bits, more than the fast loop takes at once, amid
// symbols that it decodes (257, length 3, has a code of 4 bits).
Deflate MatchesOfLongCodes() {
  Lengths literalLengths(286, 0);
  const int shortSymbols[] = {'A', 'B', 'C', 257, 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L'};
  for (int i = 0; i < 13; ++i)
    literalLengths[shortSymbols[i]] = static_cast<std::uint16_t>(i + 1);
  literalLengths[256] = 14;
  literalLengths[284] = literalLengths[285] = 15;
  Lengths distanceLengths(32, 0);
  for (int i = 0; i < 14; ++i)
    distanceLengths[i] = static_cast<std::uint16_t>(i + 1);
  distanceLengths[30] = distanceLengths[31] = 15;
  const PrefixCode literals(literalLengths);
  const PrefixCode distances(distanceLengths);

  Deflate d = Deflate64Stream();
  StoredHistory(d, 66000);
  d.DynamicHeader(true, literals, distances);
  for (int round = 0; round < 20; ++round) {
    d.Literals(literals, "ABCABCAAAB");
    d.Match(literals, distances, 1000 + round, 65536 - round);  // 285 and 31: 60 bits
    d.Match(literals, distances, 240, 40000 + round);           // 284 and 30: 49 bits
    d.Match(literals, distances, 3, 1);                         // short codes: the fast loop's own
  }
  d.End(literals);
  return d;
}

// Reaching before the first byte copies zeros, as in deflate: the entry's CRC-32 judges them.
Deflate DistanceBeforeTheStart() {
  Deflate d = Deflate64Stream();
  d.Header(true, Deflate::Fixed).Literal(FixedLiterals, 'A');
  d.Match(FixedLiterals, FixedDistances, 10, 65536).Match(FixedLiterals, FixedDistances, 400, 2);
  d.End(FixedLiterals);
  return d;
}

Deflate FixedLengthSymbol(int symbol) {
  Deflate d = Deflate64Stream();
  d.Header(true, Deflate::Fixed).Literal(FixedLiterals, 'a');
  FixedLiterals.Put(d.bits, symbol);
  FixedDistances.Put(d.bits, 0);
  d.End(FixedLiterals);
  return d;
}

// The stream ends inside the 16 extra bits of length symbol 285.
Deflate EndInsideTheExtraBits() {
  Deflate d = Deflate64Stream();
  d.Header(true, Deflate::Fixed).Literal(FixedLiterals, 'a');
  FixedLiterals.Put(d.bits, 285);
  d.bits.Bits(0x1FF, 9);
  return d;
}

const StreamCase StreamCases[] = {
    {"LengthSymbol285", LengthSymbol285, ResultOk},
    {"DistanceSymbols30And31", DistanceSymbols30And31, ResultOk},
    {"MatchesOfLongCodes", MatchesOfLongCodes, ResultOk},
    {"DistanceBeforeTheStart", DistanceBeforeTheStart, ResultOk},
    {"LengthSymbol286", [] { return FixedLengthSymbol(286); }, ResultFormatError},
    {"LengthSymbol287", [] { return FixedLengthSymbol(287); }, ResultFormatError},
    {"EndInsideTheExtraBits", EndInsideTheExtraBits, ResultReadError, true},
};

class Inflate64Streams : public testing::TestWithParam<StreamCase> {};

TEST_P(Inflate64Streams, DecodeToTheirResultInBothLoops) {
  const StreamCase& c = GetParam();
  const Deflate stream = c.make();
  for (const bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "fast loop" : "exact loop");
    DecoderInput input;
    input.Data = stream.bits.Finish();
    if (!c.truncated) input.Trailing = Bytes(64, 0xA5);  // what follows in a real archive
    input.ReadAhead = fast;
    const DecoderOutcome outcome = RunDecoder(input, Method::Deflate64);
    ASSERT_EQ(outcome.Result, c.result);
    if (c.result != ResultOk) continue;
    ASSERT_EQ(outcome.Output.size(), stream.output.size());
    EXPECT_TRUE(outcome.Output == stream.output);
    EXPECT_EQ(ConsumedBits(*outcome.State), static_cast<std::int64_t>(stream.bits.BitLength()));
  }
}

INSTANTIATE_TEST_SUITE_P(Crafted, Inflate64Streams, testing::ValuesIn(StreamCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Deflate's meanings stay: the stream with distance symbols 30 and 31 is invalid as method 8.
TEST(Inflate64, DistanceSymbols30And31AreInvalidInDeflate) {
  DecoderInput input;
  input.Data = DistanceSymbols30And31().bits.Finish();
  input.Trailing = Bytes(64, 0xA5);
  EXPECT_EQ(RunDecoder(input, Method::Deflated).Result, ResultFormatError);
}

// A disk that refuses every write stops the decoder at its first write, also when one match
// fills several segments.
TEST(Inflate64, FailedWriteStopsTheLongMatches) {
  Deflate stream = Deflate64Stream();
  stream.Header(true, Deflate::Fixed).Literal(FixedLiterals, 'm');
  for (int i = 0; i < 10; ++i)
    stream.Match(FixedLiterals, FixedDistances, 65538, 1);
  stream.End(FixedLiterals);
  DecoderInput input;
  input.Data = stream.bits.Finish();
  const DecoderOutcome outcome = RunDecoder(input, [](StreamState& state) {
    platform::CloseFile(state.OutputFile);
    state.OutputFile = ::open("/dev/full", O_WRONLY);  // every write fails: no space left
    return Inflate64Entry(state);
  });
  EXPECT_EQ(outcome.Result, ResultWriteError);
  EXPECT_LT(ConsumedBits(*outcome.State), static_cast<std::int64_t>(stream.bits.BitLength()));
}

}  // namespace
