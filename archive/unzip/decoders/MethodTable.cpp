/*
 * Keeps the method rows in one constant array, sorted by number, and finds a row in it by binary
 * search. Decoders that need no method number are wrapped to fit the table's two-argument
 * signature, while the four Reduce rows point straight at theirs, which derives its factor from
 * the number.
 */
#include "archive/unzip/decoders/MethodTable.h"

#include <algorithm>

#include "archive/unzip/decoders/Decoders.h"

namespace archive {

namespace {

// The decoders as the table calls them: the method's number goes to those that serve several.
template <ResultCode (*Decoder)(StreamState&)>
ResultCode Decode(StreamState& state, std::uint16_t) {
  return Decoder(state);
}

// A null decoder still leaves the method its name, so it can be told from a number without a row.
constexpr MethodRow Rows[] = {
    {Method::Stored, "Stored", Decode<CopyStored>, false},
    {Method::Shrunk, "Shrink", Decode<UnshrinkEntry>, false},
    {2, "Reduce", UnreduceEntry, false},
    {3, "Reduce", UnreduceEntry, false},
    {4, "Reduce", UnreduceEntry, false},
    {5, "Reduce", UnreduceEntry, false},
    {Method::Imploded, "Implode", Decode<ExplodeEntry>, false},
    {7, "Tokenize", nullptr, true},
    {Method::Deflated, "Deflate", Decode<InflateEntry>, true},
    {Method::Deflate64, "Deflate64", Decode<Inflate64Entry>, true},
    {10, "PKWARE DCL Implode", nullptr, true},
    {Method::Bzip2, "BZip2", Decode<DecodeBzip2Entry>, true},
    {Method::Lzma, "LZMA", Decode<DecodeLzmaEntry>, true},
    {16, "IBM z/OS CMPSC", nullptr, true},
    {18, "IBM TERSE", nullptr, true},
    {19, "IBM LZ77 z", nullptr, true},
    {Method::ZstdDeprecated, "Zstandard", Decode<DecodeZstdEntry>, true},
    {Method::Zstd, "Zstandard", Decode<DecodeZstdEntry>, true},
    {94, "MP3", nullptr, true},
    {Method::Xz, "XZ", Decode<DecodeXzEntry>, true},
    {96, "JPEG", nullptr, true},
    {97, "WavPack", nullptr, true},
    {Method::Ppmd, "PPMd", nullptr, true},
    {Method::WinZipAes, "WinZip AES", nullptr, true},
};

// The binary search in FindMethod relies on this order; a row out of place stops the build. Equal
// neighbours would pass, and the search would then find the first.
static_assert(std::ranges::is_sorted(Rows, {}, &MethodRow::Number));

}  // namespace

std::span<const MethodRow> MethodRows() {
  return Rows;
}

const MethodRow* FindMethod(std::uint16_t method) {
  // Gives the first row whose number is not below method: 17 lands on the row of 18, so the
  // numbers must still be compared.
  const auto row = std::ranges::lower_bound(Rows, method, {}, &MethodRow::Number);
  // The end test comes first, since a method above the last number leaves no row to read.
  return row != std::end(Rows) && row->Number == method ? &*row : nullptr;
}

}  // namespace archive
