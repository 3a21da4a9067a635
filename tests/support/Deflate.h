// Crafted DEFLATE streams (RFC 1951), and Deflate64 ones, written block by block and symbol by
// symbol.
#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>

#include "archive/unzip/decoders/InflateFormat.h"

#include "tests/support/PrefixCode.h"
#include "tests/support/TestSupport.h"

// The code-length code of the crafted dynamic blocks: symbols 0 to 12 of 4 bits and 13 to 18 of
// 5 bits, a complete code.
const PrefixCode& StandardCodeLengthCode();

// A crafted DEFLATE stream, written field by field, with the output it must decode to.
struct Deflate {
  // Block types, the BTYPE field of a block header
  static constexpr int Stored = 0;
  static constexpr int Fixed = 1;
  static constexpr int Dynamic = 2;

  BitWriter bits;
  Bytes output;
  // The format whose length and distance symbols the matches are written with.
  const archive::InflateFormat* format = &archive::DeflateFormat;

  Deflate& Header(bool last, int type);
  Deflate& StoredBlock(bool last, const Bytes& data);
  Deflate& Literal(const PrefixCode& literals, std::uint8_t byte);
  Deflate& Literals(const PrefixCode& literals, std::string_view text);
  // A match: its length and distance symbols with their extra bits. Positions before the first
  // output byte read as zeros. The length symbol is the one with the largest base up to the
  // length, Deflate64's 285 only for lengths from 259 on, unless lengthSymbol names one.
  Deflate& Match(const PrefixCode& literals, const PrefixCode& distances, int length, int distance,
                 int lengthSymbol = 0);
  Deflate& End(const PrefixCode& literals);
  // Header of a dynamic block up to the code-length code; the lengths follow.
  Deflate& DynamicCounts(bool last, int nl, int nd, const Lengths& codeLengthLengths);
  // A whole dynamic block header sending every length as a plain symbol of the standard
  // code-length code.
  Deflate& DynamicHeader(bool last, const PrefixCode& literals, const PrefixCode& distances);
};

// A crafted stream and the result its decoder run must end with, for tables of cases.
struct StreamCase {
  const char* name;
  Deflate (*make)();
  archive::ResultCode result;
  bool truncated = false;  // the archive ends with the stream: nothing follows it
};

inline void PrintTo(const StreamCase& c, std::ostream* os) {
  *os << c.name;
}
