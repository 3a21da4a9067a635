// The output side of inflate. Matches reach back at most the format's history (32 KB in deflate,
// 64 KB in Deflate64), which a ring of that size would serve; here the output runs on through
// one larger buffer instead: the history before the bytes not yet written out, then room for
// several 32 KB segments. Each segment is written out as soon as it is full, and when the room is
// used up the last history's worth of bytes slides back to the front. Copies can then run
// without wrapping, and may overrun their end a little into bytes not yet written.
//
// Bytes before the start of the entry read as zeros, as in a window cleared for every entry; they
// are produced explicitly, so the history needs no clearing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/unzip/StreamState.h"

namespace archive {

inline constexpr std::uint32_t InflateLongestHistory = 0x10000;  // Deflate64's longest distance
inline constexpr std::uint32_t InflateLongestMatch = 65538;      // Deflate64's longest length
inline constexpr std::uint32_t InflateSegmentSize = 0x8000;      // written out at once, as a window
inline constexpr std::uint32_t InflateSegments = 8;              // segments between two slides
inline constexpr std::uint32_t InflateSlack =  // room behind the last segment: one match past its
    InflateLongestMatch + 512;                 // end, and the overrun of fast copies
inline constexpr std::uint32_t InflateWindowBufferSize =
    InflateLongestHistory + InflateSegments * InflateSegmentSize + InflateSlack;

struct InflateWindow {
  std::uint8_t* Buffer;        // InflateWindowBufferSize bytes
  std::uint8_t* Next;          // where the next output byte goes
  std::uint8_t* SegmentStart;  // first byte not yet written out
  std::int64_t Slid;           // bytes the buffer has moved on by slides
  std::uint32_t History;       // the format's longest distance, kept in front at a slide
};

// history is the format's longest distance, at most InflateLongestHistory.
inline void StartInflateWindow(InflateWindow& window, std::uint8_t* buffer, std::uint32_t history) {
  window.Buffer = buffer;
  window.Next = window.SegmentStart = buffer + history;
  window.Slid = 0;
  window.History = history;
}

// Bytes of output so far in this entry.
inline std::int64_t ProducedBytes(const InflateWindow& window) {
  return window.Slid + (window.Next - window.Buffer) - window.History;
}

// The address the entry's first output byte has, or would have had in the buffer: a match whose
// source lies below it reaches before the start of the entry.
inline std::intptr_t FirstByteAddress(const InflateWindow& window) {
  return reinterpret_cast<std::intptr_t>(window.Buffer) + window.History - window.Slid;
}

// Writes the current segment out once it is full, and every further one that a long match
// filled, sliding when the room is used up. False when a write failed.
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
