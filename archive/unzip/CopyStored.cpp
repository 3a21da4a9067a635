// Method 0, stored: the entry's data is its content. Copied from the archive in window-sized
// chunks, without the input blocks or the bit input, so that the archive stands just behind the
// data afterwards. Each chunk is read in full before it is written.
#include "archive/unzip/ArchiveInput.h"
#include "archive/unzip/Decoders.h"

namespace archive {

ResultCode CopyStored(StreamState& state) {
  while (state.BytesRead < state.CompressedSize) {
    const auto remaining = static_cast<std::int32_t>(state.CompressedSize - state.BytesRead);
    const std::int32_t chunk =
        remaining < static_cast<std::int32_t>(WindowSize) ? remaining : WindowSize;
    // Written straight from the read-ahead where it holds the chunk, else from the window.
    const std::uint8_t* bytes = nullptr;
    if (ReadArchiveInPlace(state, state.Window, chunk, bytes) != chunk) return ResultReadError;
    if (!FlushOutput(state, bytes, static_cast<std::uint32_t>(chunk))) return ResultWriteError;
    state.BytesRead += chunk;
    PumpMessagesIfDue(state);
  }
  return ResultOk;
}

}  // namespace archive
