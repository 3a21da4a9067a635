// Method 0, stored: the entry's data is its content. Copied from the archive in window-sized
// chunks, without the input blocks or the bit input, so that the archive stands just behind the
// data afterwards. Each chunk is read in full before it is written; chunks that the read-ahead
// holds already are written together.
#include <algorithm>

#include "archive/unzip/ArchiveInput.h"
#include "archive/unzip/Decoders.h"

namespace archive {

namespace {

std::int32_t ChunkAt(const StreamState& state, std::int64_t copied) {
  const std::int64_t remaining = state.CompressedSize - copied;
  return static_cast<std::int32_t>(std::min<std::int64_t>(remaining, WindowSize));
}

}  // namespace

ResultCode CopyStored(StreamState& state) {
  while (state.BytesRead < state.CompressedSize) {
    const std::int32_t chunk = ChunkAt(state, state.BytesRead);
    // Written straight from the read-ahead where it holds the chunk, else from the window.
    const std::uint8_t* bytes = nullptr;
    if (ReadArchiveInPlace(state, state.Window, chunk, bytes) != chunk) return ResultReadError;
    // The chunks after it that the read-ahead holds in full as well (nothing is read for them)
    // go out with it in one write.
    std::int64_t run = chunk;
    if (bytes != state.Window) {
      while (state.BytesRead + run < state.CompressedSize &&
             TakeBufferedArchive(state, ChunkAt(state, state.BytesRead + run))) {
        run += ChunkAt(state, state.BytesRead + run);
      }
    }
    const bool last = state.BytesRead + run == state.CompressedSize;
    if (!FlushOutput(state, bytes, static_cast<std::uint32_t>(run), last)) return ResultWriteError;
    state.BytesRead += run;
    PumpMessagesIfDue(state);
  }
  return ResultOk;
}

}  // namespace archive
