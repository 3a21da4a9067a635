#include "archive/unzip/decoders/CanonicalCode.h"

#include <algorithm>

namespace archive {

CodeShape ShapeOf(std::span<const std::uint16_t> lengths) {
  // Counted in two sets, taking turns, so that a run of one length does not make each increment
  // wait for the one before; a length above the longest allowed counts in the last cell.
  constexpr std::uint16_t TooLong = MaxCodeLength + 1;
  std::int32_t even[TooLong + 1] = {};
  std::int32_t odd[TooLong + 1] = {};
  std::size_t i = 0;
  for (; i + 1 < lengths.size(); i += 2) {
    ++even[std::min(lengths[i], TooLong)];
    ++odd[std::min(lengths[i + 1], TooLong)];
  }
  if (i < lengths.size()) ++even[std::min(lengths[i], TooLong)];

  if (even[TooLong] + odd[TooLong] != 0) {
    CodeShape refused{};
    refused.Result = TableBadLengths;
    return refused;
  }
  std::int32_t perLength[MaxCodeLength + 1];
  for (int length = 0; length <= MaxCodeLength; ++length)
    perLength[length] = even[length] + odd[length];
  return ShapeOfCounts(perLength);
}

CodeShape ShapeOfCounts(const std::int32_t (&perLength)[MaxCodeLength + 1]) {
  CodeShape shape{};
  std::int32_t coded = 0;
  for (int length = 0; length <= MaxCodeLength; ++length) {
    shape.PerLength[length] = perLength[length];
    if (length > 0) coded += perLength[length];
  }
  if (coded == 0) {
    shape.NoCodes = true;
    shape.Result = TableComplete;
    return shape;
  }
  shape.Shortest = 1;
  while (shape.PerLength[shape.Shortest] == 0)
    ++shape.Shortest;
  if (shape.Shortest == MaxCodeLength) {
    // At most 65535 codes of length 16 can never fill the code space.
    shape.Shortest = 0;
    shape.Result = TableBadLengths;
    return shape;
  }
  shape.Longest = MaxCodeLength;
  while (shape.PerLength[shape.Longest] == 0)
    --shape.Longest;

  // Code space left at each length; what is left at the longest are the unassigned patterns.
  std::int32_t free = std::int32_t{1} << shape.Shortest;
  for (int length = shape.Shortest; length <= shape.Longest; ++length) {
    free -= shape.PerLength[length];
    if (free < 0) {
      shape.Result = TableBadLengths;  // over-subscribed
      return shape;
    }
    if (length < shape.Longest) free *= 2;
  }
  shape.Unassigned = free;
  // A single code of length 1 counts as complete.
  shape.Result = free > 0 && shape.Longest > 1 ? TableIncomplete : TableComplete;
  return shape;
}

}  // namespace archive
