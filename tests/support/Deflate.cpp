#include "tests/support/Deflate.h"

#include "archive/unzip/decoders/InflateTables.h"

using namespace archive;

const PrefixCode& StandardCodeLengthCode() {
  static const PrefixCode code = [] {
    Lengths lengths(19, 4);
    for (int s = 13; s < 19; ++s)
      lengths[s] = 5;
    return PrefixCode(lengths);
  }();
  return code;
}

Deflate& Deflate::Header(bool last, int type) {
  bits.Bits(last, 1).Bits(type, 2);  // BFINAL, BTYPE
  return *this;
}

Deflate& Deflate::StoredBlock(bool last, const Bytes& data) {
  Header(last, Stored).bits.AlignToByte();
  bits.Bits(static_cast<std::uint32_t>(data.size()), 16);   // LEN
  bits.Bits(~static_cast<std::uint32_t>(data.size()), 16);  // NLEN
  for (auto byte : data)
    bits.Bits(byte, 8);
  output.insert(output.end(), data.begin(), data.end());
  return *this;
}

Deflate& Deflate::Literal(const PrefixCode& literals, std::uint8_t byte) {
  literals.Put(bits, byte);
  output.push_back(byte);
  return *this;
}

Deflate& Deflate::Literals(const PrefixCode& literals, std::string_view text) {
  for (char c : text)
    Literal(literals, static_cast<std::uint8_t>(c));
  return *this;
}

Deflate& Deflate::Match(const PrefixCode& literals, const PrefixCode& distances, int length,
                        int distance, int lengthSymbol) {
  int l = 28;
  while (InflateLengthBase[l] > length)
    --l;
  // Deflate64's 285 has no length of its own: 258 goes with 284.
  if (format->Variant == InflateVariant::Deflate64 && length >= 258) l = length > 258 ? 28 : 27;
  if (lengthSymbol != 0) l = lengthSymbol - 257;
  literals.Put(bits, 257 + l);
  bits.Bits(length - format->LengthBase[l], format->LengthExtra[l]);
  auto d = static_cast<int>(format->DistanceBase.size()) - 1;
  while (format->DistanceBase[d] > distance)
    --d;
  distances.Put(bits, d);
  bits.Bits(distance - format->DistanceBase[d], format->DistanceExtra[d]);
  for (int i = 0; i < length; ++i) {
    const std::size_t at = output.size();
    output.push_back(at >= static_cast<std::size_t>(distance) ? output[at - distance] : 0);
  }
  return *this;
}

Deflate& Deflate::End(const PrefixCode& literals) {
  literals.Put(bits, 256);
  return *this;
}

Deflate& Deflate::DynamicCounts(bool last, int nl, int nd, const Lengths& codeLengthLengths) {
  Header(last, Dynamic);
  bits.Bits(nl - 257, 5).Bits(nd - 1, 5).Bits(19 - 4, 4);  // HLIT, HDIST, HCLEN
  for (int j = 0; j < 19; ++j)
    bits.Bits(codeLengthLengths[CodeLengthOrder[j]], 3);
  return *this;
}

Deflate& Deflate::DynamicHeader(bool last, const PrefixCode& literals,
                                const PrefixCode& distances) {
  const PrefixCode& codeLengths = StandardCodeLengthCode();
  DynamicCounts(last, static_cast<int>(literals.lengths.size()),
                static_cast<int>(distances.lengths.size()), codeLengths.lengths);
  for (auto length : literals.lengths)
    codeLengths.Put(bits, length);
  for (auto length : distances.lengths)
    codeLengths.Put(bits, length);
  return *this;
}
