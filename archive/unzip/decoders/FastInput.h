// A fast view of an entry's input for the inner loops of the decoders: the bytes that follow the
// current input block, read straight out of the read-ahead through a 64-bit bit buffer filled
// eight bytes at a time.
//
// A fast loop runs only where it cannot tell from the exact, block by block input: it stops
// eight bytes short of where the read-ahead ends (on a whole block, or the end of the file) and
// of the first block whose refill would find the input exhausted. Neither a refill nor the
// exhaustion rule can therefore happen inside it, and on leaving it the input state is set to
// exactly what block by block reading of the same bits would have left.
#pragma once

#include <cstdint>

#include "archive/unzip/StreamState.h"

namespace archive {

struct FastInput {
  const std::uint8_t* Next;  // next byte to load into Bits
  const std::uint8_t* End;   // Next may not pass this (a refill loads 8 bytes from Next)
  std::uint64_t Bits;        // bit buffer, next stream bit lowest; bits above Count hold the
                             // bytes that follow (loaded twice, identical)
  std::uint32_t Count;       // valid bits in Bits
  std::int64_t Floor;        // offset of a block start the read-ahead keeps: bytes before it
                             // that sit in Bits are handed back as bits, not as input
};

// Takes the input over from the stream state. False when the exact path has to go on (no
// read-ahead, input exhausted, or the current block not in the read-ahead).
bool EnterFastInput(StreamState& state, FastInput& input);

// Reads more of the archive into the read-ahead when the loop has used what was there. False
// when there is nothing more it may read; the loop then leaves.
bool ExtendFastInput(StreamState& state, FastInput& input);

// Hands the input back: the partly used byte's bits to BitBuffer, the block holding the next
// byte to InputBuffer, and BytesRead as the block by block refills would have left them.
void LeaveFastInput(StreamState& state, const FastInput& input);

}  // namespace archive
