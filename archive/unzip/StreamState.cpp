#include "archive/unzip/StreamState.h"

#include <cstring>

#include "archive/unzip/ArchiveInput.h"
#include "archive/unzip/Crc32.h"
#include "platform/Clock.h"
#include "platform/MessagePump.h"

void FillInputBuffer(StreamState& state) {
  // Input beyond the entry's data is allowed for two bytes of look-ahead; past that the entry is
  // exhausted and the decoders see the old buffer again.
  if (state.InputLimit + 2 < state.BytesRead) {
    state.LastValidIndex = InputBlockSize - 1;
    state.InputExhausted = true;
  } else {
    PumpMessagesIfDue(state);
    std::int32_t got = ReadInputBlock(state);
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
  return FlushOutput(state, state.Window, n);
}

namespace {

bool WriteOut(StreamState& state, const std::uint8_t* data, std::uint32_t n) {
  const auto count = static_cast<std::int32_t>(n);
  if (platform::WriteFile(state.OutputFile, data, count) != count) state.OutputFailed = true;
  return !state.OutputFailed;
}

}  // namespace

bool FlushOutput(StreamState& state, const std::uint8_t* data, std::uint32_t n) {
  if (n == 0) return !state.OutputFailed;
  UpdateCrc(state, data, static_cast<std::int32_t>(n));
  if (state.OutputFailed) return false;
  if (n > state.OutputLimit - state.OutputWritten) {
    state.OutputOverrun = state.OutputFailed = true;
    return false;
  }
  state.OutputWritten += n;
  if (!state.OutputBuffer) return WriteOut(state, data, n);
  if (n > OutputBufferSize - state.OutputFill && !FinishOutput(state)) return false;
  if (n >= OutputDirectSize && state.OutputFill == 0) return WriteOut(state, data, n);
  std::memcpy(state.OutputBuffer + state.OutputFill, data, n);
  state.OutputFill += n;
  return true;
}

void BeginOutput(StreamState& state, std::int64_t limit) {
  state.OutputFill = 0;
  state.OutputFailed = false;
  state.OutputWritten = 0;
  state.OutputLimit = limit;
  state.OutputOverrun = false;
}

bool FinishOutput(StreamState& state) {
  if (state.OutputFill > 0 && !state.OutputFailed)
    WriteOut(state, state.OutputBuffer, state.OutputFill);
  state.OutputFill = 0;
  return !state.OutputFailed;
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

void PumpMessagesIfDue(StreamState& state) {
  if (static_cast<std::uint32_t>(platform::TickCount() - state.LastPumpTick) >= PumpIntervalMs) {
    PumpMessages(state);
  }
}
