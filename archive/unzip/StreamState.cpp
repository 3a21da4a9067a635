#include "archive/unzip/StreamState.h"

#include <cerrno>
#include <cstring>

#include "archive/RunObserver.h"
#include "archive/unzip/Crc32.h"
#include "archive/unzip/input/ArchiveInput.h"
#include "platform/Clock.h"
#include "platform/MessagePump.h"

namespace archive {

void FillInputBuffer(StreamState& state) {
  // Input beyond the entry's data is allowed for two bytes of look-ahead; past that the entry is
  // exhausted and the decoders see the old buffer again.
  if (!state.Cancelled) PumpMessagesIfDue(state);
  if (state.Cancelled || state.InputLimit + 2 < state.BytesRead) {
    state.Bits.LastValidIndex = InputBlockSize - 1;
    state.InputExhausted = true;
  } else {
    std::int32_t got = ReadInputBlock(state);
    if (got <= 0) {
      got = InputBlockSize;
      state.InputExhausted = true;
    }
    state.BytesRead += got;
    state.Bits.LastValidIndex = got - 1;
  }
  state.Bits.InputIndex = 0;
}

bool FlushWindow(StreamState& state, std::uint32_t n) {
  return FlushOutput(state, state.Window, n);
}

namespace {

// Writes to the output file, or appends to the output in memory; without either the bytes are
// only counted.
bool WriteOut(StreamState& state, const std::uint8_t* data, std::uint32_t n) {
  const auto count = static_cast<std::int32_t>(n);
  if (state.OutputFile != platform::NoFile) {
    errno = 0;
    if (platform::WriteFile(state.OutputFile, data, count) != count) {
      state.WriteBehind.Error = errno;
      state.WriteBehind.Failed = true;
    }
  } else if (state.OutputMemory) {
    state.OutputMemory->insert(state.OutputMemory->end(), data, data + n);
  }
  return !state.WriteBehind.Failed;
}

}  // namespace

bool FlushOutput(StreamState& state, const std::uint8_t* data, std::uint32_t n, bool last) {
  if (n == 0) return !state.WriteBehind.Failed;
  UpdateCrc(state, data, static_cast<std::int32_t>(n));
  if (state.WriteBehind.Failed) return false;
  if (n > state.WriteBehind.Limit - state.WriteBehind.Written) {
    state.WriteBehind.Overrun = state.WriteBehind.Failed = true;
    return false;
  }
  state.WriteBehind.Written += n;
  if (!state.WriteBehind.Buffer) return WriteOut(state, data, n);
  if (n > OutputBufferSize - state.WriteBehind.Fill && !FinishOutput(state)) return false;
  if ((n >= OutputDirectSize || last) && state.WriteBehind.Fill == 0) {
    return WriteOut(state, data, n);
  }
  std::memcpy(state.WriteBehind.Buffer + state.WriteBehind.Fill, data, n);
  state.WriteBehind.Fill += n;
  return true;
}

void BeginOutput(StreamState& state, std::int64_t limit) {
  state.WriteBehind.Fill = 0;
  state.WriteBehind.Failed = state.Cancelled;  // a stop before the output began holds
  state.WriteBehind.Written = 0;
  state.WriteBehind.Limit = limit;
  state.WriteBehind.Overrun = false;
  state.WriteBehind.Error = 0;
}

bool FinishOutput(StreamState& state) {
  if (state.WriteBehind.Fill > 0 && !state.WriteBehind.Failed)
    WriteOut(state, state.WriteBehind.Buffer, state.WriteBehind.Fill);
  state.WriteBehind.Fill = 0;
  return !state.WriteBehind.Failed;
}

void UpdateCrc(StreamState& state, const std::uint8_t* data, std::int32_t n) {
  if (n <= 0) return;
  state.RunningCrc = Crc32Update(state.RunningCrc, data, static_cast<std::size_t>(n));
}

void MarkPumped(StreamState& state) {
  const std::uint32_t now = platform::TickCount();
  state.LastPumpTick = now == 0 ? 1 : now;
}

void PumpMessages(StreamState& state) {
  MarkPumped(state);
  RunObserver* const run = CurrentRunObserver();
  if (run) run->EntryWritten(state.WriteBehind.Written);
  if (!run || run->PumpsMessages()) platform::RunMessagePumpHook();
  if (run && !state.Cancelled && run->StopAsked()) CancelEntry(state);
}

void CancelEntry(StreamState& state) {
  state.Cancelled = true;
  state.InputExhausted = true;
  state.WriteBehind.Failed = true;
}

void PumpMessagesIfDue(StreamState& state) {
  if (static_cast<std::uint32_t>(platform::TickCount() - state.LastPumpTick) >= PumpIntervalMs) {
    PumpMessages(state);
  }
}

}  // namespace archive
