#include "archive/unzip/decoders/LibraryStream.h"

#include <algorithm>

#include "archive/unzip/decoders/FastInput.h"
#include "archive/unzip/decoders/Inflate.h"
#include "archive/unzip/decoders/InflateWindow.h"

namespace archive {

namespace {

// Output gathered before it is written. With the inflate area (a run with fast paths) the
// pieces are large: fewer library calls, and each piece written out at once, past the
// write-behind. Without it they are the window's size.
constexpr std::uint32_t LargeOutputPiece = 256 * 1024;
static_assert(LargeOutputPiece <= InflateAreaSize);

// Where the library's next input bytes come from: the rest of the current input block or, where
// the fast input may go, a stretch of the read-ahead from the same position on. Either way the
// bytes are those that block by block reading hands out, and the stream state can be left as
// that reading would have left it.
class LibraryInput {
 public:
  explicit LibraryInput(StreamState& state) : State(state) {}

  std::span<const std::uint8_t> Available() const {
    if (InFast) return {Fast.Next, Fast.End};
    const std::int32_t left = State.Bits.LastValidIndex + 1 - State.Bits.InputIndex;
    return {State.Bits.InputBuffer + State.Bits.InputIndex,
            static_cast<std::size_t>(std::max(left, 0))};
  }

  void Take(std::size_t n) {
    if (InFast) {
      Fast.Next += n;
    } else {
      State.Bits.InputIndex = static_cast<std::int16_t>(State.Bits.InputIndex + n);
    }
  }

  // Makes more input available: more of the read-ahead, else the next block (which pumps the
  // messages and applies the exhaustion rule). False when the input is exhausted.
  bool More() {
    if (InFast) {
      if (ExtendFastInput(State, Fast) && Fast.Next < Fast.End) return true;
      Leave();
      if (!Available().empty()) return true;
    }
    for (;;) {
      FillInputBuffer(State);
      if (State.InputExhausted) return false;
      InFast = EnterFastInput(State, Fast);
      if (!Available().empty()) return true;
      // A fast stretch with nothing in it (a short block at the end of the file) is left before
      // the next block is read, so that the read goes on from where the blocks stand.
      Leave();
    }
  }

  // Bytes of the entry's data taken so far.
  std::int64_t Taken() const {
    if (InFast) return State.ReadAhead.Start + (Fast.Next - State.ReadAhead.Buffer);
    return State.BytesRead - (State.Bits.LastValidIndex + 1) + State.Bits.InputIndex;
  }

  // Hands the input back to the block by block reading, just behind the last byte taken.
  void Leave() {
    if (InFast) LeaveFastInput(State, Fast);
    InFast = false;
  }

 private:
  StreamState& State;
  FastInput Fast{};
  bool InFast = false;
};

// A frame's end is the entry's end unless the entry's size is known and bytes of it are left.
bool AnotherFrameFollows(const StreamState& state, const LibraryInput& input) {
  return state.CompressedSize != UnknownSize && input.Taken() < state.InputLimit;
}

ResultCode RunLibrary(StreamState& state, LibraryDecoder& decoder, LibraryInput& input) {
  std::uint8_t* const area = state.InflateArea ? state.InflateArea : state.Window;
  const std::size_t areaSize = state.InflateArea ? LargeOutputPiece : WindowSize;
  std::size_t filled = 0;
  // The library asks for input only by leaving output room unused: with the room used up it may
  // still hold output for no more input, and the input may have nothing left to give.
  bool outputWasFull = false;
  for (;;) {
    PumpMessagesIfDue(state);
    if (state.Cancelled) return ResultWriteError;
    if (!outputWasFull && input.Available().empty() && !input.More()) return ResultReadError;
    const std::span<const std::uint8_t> available = input.Available();
    const std::span<std::uint8_t> room(area + filled, areaSize - filled);
    const LibraryStep step = decoder.Decode(available, room);
    if (step.Outcome == LibraryOutcome::Failed) return step.Failure;
    if (step.Outcome == LibraryOutcome::Stopped) return EndAsStopped(state);
    input.Take(step.Consumed);
    filled += step.Produced;
    outputWasFull = filled == areaSize;
    const bool ended =
        step.Outcome == LibraryOutcome::End ||
        (step.Outcome == LibraryOutcome::FrameEnd && !AnotherFrameFollows(state, input));
    if (outputWasFull || ended) {
      if (!FlushOutput(state, area, static_cast<std::uint32_t>(filled))) return ResultWriteError;
      filled = 0;
    }
    if (ended) return ResultOk;
    // A library that neither takes the input it has nor fills the room it has is stuck.
    if (step.Outcome == LibraryOutcome::Going && step.Consumed == 0 && step.Produced == 0 &&
        !available.empty()) {
      return ResultFormatError;
    }
  }
}

}  // namespace

ResultCode EndAsStopped(StreamState& state) {
  CancelEntry(state);
  return ResultWriteError;
}

ResultCode StreamThroughLibrary(StreamState& state, LibraryDecoder& decoder) {
  LibraryInput input(state);
  const ResultCode result = RunLibrary(state, decoder, input);
  input.Leave();
  return result;
}

}  // namespace archive
