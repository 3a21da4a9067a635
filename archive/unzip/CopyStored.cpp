// Method 0, stored: the entry's data is its content. Copied from the archive in window-sized
// chunks, without the input blocks or the bit input, so that the archive stands just behind the
// data afterwards.
#include <algorithm>

#include "archive/unzip/ArchiveInput.h"
#include "archive/unzip/Decoders.h"

namespace archive {

ResultCode CopyStored(StreamState& state) {
  while (state.BytesRead < state.CompressedSize) {
    const std::int64_t remaining = state.CompressedSize - state.BytesRead;
    const auto chunk = static_cast<std::int32_t>(std::min<std::int64_t>(remaining, WindowSize));
    if (ReadArchive(state, state.Window, chunk) != chunk) return ResultReadError;
    if (!FlushWindow(state, static_cast<std::uint32_t>(chunk))) return ResultWriteError;
    state.BytesRead += chunk;
    PumpMessagesIfDue(state);
  }
  return ResultOk;
}

}  // namespace archive
