// The working memory a decoder runs in: the window, the read-ahead beneath the input blocks,
// inflate's output area and the write-behind buffer. The stream state only borrows them.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/unzip/StreamState.h"

namespace archive {

struct WorkingBuffers {
  std::unique_ptr<std::uint8_t[]> Window;
  std::unique_ptr<std::uint8_t[]> ReadAhead;
  std::unique_ptr<std::uint8_t[]> InflateArea;
  std::unique_ptr<std::uint8_t[]> OutputBuffer;

  // Allocates the buffers still missing, their contents undefined. Without fast paths only the
  // window is made: the decoders then read block by block and write every piece at once. False
  // when memory ran out.
  bool Allocate(bool fastPaths = true);

  // Points the state's buffers at these, null for those not allocated.
  void LendTo(StreamState& state) const;
};

}  // namespace archive
