// The output side of inflate. DEFLATE matches reach back at most 32 KB, which the format's ring of
// 32 KB would serve; here the output runs on through one larger buffer instead: the 32 KB of
// history before the bytes not yet written out, then room for several 32 KB segments. Each
// segment is written out as soon as it is full, at the same points as the ring's windows would
// be, and when the room is used up the last 32 KB slide back to the front. Copies can then run
// without wrapping, and may overrun their end a little into bytes not yet written.
//
// Bytes before the start of the entry read as zeros, as in a window cleared for every entry; they
// are produced explicitly, so the history needs no clearing.
#pragma once

#include <cstdint>

#include "archive/unzip/StreamState.h"

namespace archive {

inline constexpr std::uint32_t InflateHistorySize = 0x8000;  // the longest distance
inline constexpr std::uint32_t InflateSegmentSize = 0x8000;  // written out at once, as a window
inline constexpr std::uint32_t InflateSegments = 8;          // segments between two slides
inline constexpr std::uint32_t InflateSlack = 512;  // room behind the last segment: one match past
                                                    // its end, and the overrun of fast copies
inline constexpr std::uint32_t InflateWindowBufferSize =
    InflateHistorySize + InflateSegments * InflateSegmentSize + InflateSlack;

struct InflateWindow {
  std::uint8_t* Buffer;        // InflateWindowBufferSize bytes
  std::uint8_t* Next;          // where the next output byte goes
  std::uint8_t* SegmentStart;  // first byte not yet written out
  std::int64_t Slid;           // bytes the buffer has moved on by slides
};

inline void StartInflateWindow(InflateWindow& window, std::uint8_t* buffer) {
  window.Buffer = buffer;
  window.Next = window.SegmentStart = buffer + InflateHistorySize;
  window.Slid = 0;
}

// Bytes of output so far in this entry.
inline std::int64_t ProducedBytes(const InflateWindow& window) {
  return window.Slid + (window.Next - window.Buffer) - InflateHistorySize;
}

// Writes the current segment out once it is full (and slides when the room is used up); a match
// never fills more than one. False when the write failed.
bool CompleteSegment(StreamState& state, InflateWindow& window);

inline bool SegmentIsFull(const InflateWindow& window) {
  return window.Next - window.SegmentStart >= InflateSegmentSize;
}

// Writes what the current segment holds: the end of the entry. False when the write failed.
bool FlushSegment(StreamState& state, const InflateWindow& window);

// Appends length bytes copied from distance bytes back, the part before the start of the entry
// as zeros. A distance shorter than the length repeats the bytes just written.
void CopyMatch(InflateWindow& window, std::uint32_t distance, std::uint32_t length);

}  // namespace archive
