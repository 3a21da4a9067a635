#include "archive/unzip/StreamState.h"

#include "archive/unzip/Crc32.h"
#include "platform/Clock.h"
#include "platform/MessagePump.h"

void FillInputBuffer(StreamState& state) {
  // Input beyond the entry's data is allowed for two bytes of look-ahead; past that the entry is
  // exhausted and the decoders see the old buffer again.
  if (static_cast<std::int64_t>(state.CompressedSize) + 2 < state.BytesRead) {
    state.LastValidIndex = InputBlockSize - 1;
    state.InputExhausted = true;
  } else {
    PumpMessages(state);
    std::int32_t got = platform::ReadFile(state.ArchiveFile, state.InputBuffer, InputBlockSize);
    if (got <= 0) {
      got = InputBlockSize;
      state.InputExhausted = true;
    }
    state.BytesRead += got;
    state.LastValidIndex = got - 1;
  }
  state.InputIndex = 0;
}

bool FlushWindow(StreamState& state, std::uint32_t n) {
  if (n == 0) return true;
  const std::int32_t count = static_cast<std::int32_t>(n);
  const bool written = platform::WriteFile(state.OutputFile, state.Window, count) == count;
  UpdateCrc(state, state.Window, count);
  return written;
}

void UpdateCrc(StreamState& state, const std::uint8_t* data, std::int32_t n) {
  if (n <= 0) return;
  state.RunningCrc = Crc32Update(state.RunningCrc, data, static_cast<std::size_t>(n));
}

void PumpMessages(StreamState& state) {
  const std::uint32_t now = platform::TickCount();
  state.LastPumpTick = now == 0 ? 1 : now;
  platform::RunMessagePumpHook();
}
