/*
 * Appends matches to the output buffer and writes that buffer out in 32 KB segments. CopyMatch
 * only advances Next, without checking for room, so CompleteSegment has to run between matches to
 * flush full segments and slide the history forward. FlushSegment writes the partial remainder
 * last and leaves SegmentStart where it was.
 */
#include "archive/unzip/decoders/InflateWindow.h"

#include <algorithm>
#include <cstring>

namespace archive {

bool CompleteSegment(StreamState& state, InflateWindow& window) {
  if (!SegmentIsFull(window)) return true;
  bool written = true;
  std::uint8_t* const roomEnd =
      window.Buffer + window.History + InflateSegments * InflateSegmentSize;
  // One match can fill several segments: 32767 pending bytes plus 65538 make 98305, three segments
  // and one byte.
  do {
    written = FlushOutput(state, window.SegmentStart, InflateSegmentSize);
    window.SegmentStart += InflateSegmentSize;
    if (window.SegmentStart == roomEnd) {
      // Keep the last history in front of the bytes that follow them.
      std::uint8_t* const keepFrom = window.SegmentStart - window.History;
      std::memmove(window.Buffer, keepFrom, static_cast<std::size_t>(window.Next - keepFrom));
      const std::ptrdiff_t shift = keepFrom - window.Buffer;
      window.Next -= shift;
      window.SegmentStart -= shift;
      // Slid grows by what Next loses, so ProducedBytes stays the same across a slide.
      window.Slid += shift;
    }
  } while (written && SegmentIsFull(window));
  PumpMessagesIfDue(state);
  return written;
}

bool FlushSegment(StreamState& state, const InflateWindow& window) {
  return FlushOutput(state, window.SegmentStart,
                     static_cast<std::uint32_t>(window.Next - window.SegmentStart));
}

void CopyMatch(InflateWindow& window, std::uint32_t distance, std::uint32_t length) {
  const std::int64_t produced = ProducedBytes(window);
  if (distance > produced) {
    // With 4 bytes produced, distance 10 and length 8 give 6 zeros, then 2 bytes from the entry's
    // start.
    const auto zeros = static_cast<std::uint32_t>(
        std::min<std::int64_t>(length, std::int64_t{distance} - produced));
    std::memset(window.Next, 0, zeros);
    window.Next += zeros;
    length -= zeros;
    if (length == 0) return;
  }
  std::uint8_t* const to = window.Next;
  const std::uint8_t* const from = to - distance;
  if (distance >= length) {
    std::memcpy(to, from, length);
  } else if (distance == 1) {
    std::memset(to, *from, length);
  } else {
    // Ascending byte order matters, as the source overlaps the target: distance 3 after "abc"
    // yields "abcabc".
    for (std::uint32_t i = 0; i < length; ++i)
      to[i] = from[i];
  }
  window.Next += length;
}

}  // namespace archive
