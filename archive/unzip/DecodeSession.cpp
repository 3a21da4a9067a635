#include "archive/unzip/DecodeSession.h"

#include <new>

#include "archive/unzip/decoders/MethodTable.h"
#include "archive/unzip/input/ArchiveInput.h"

namespace archive {

void BeginEntryInput(StreamState& state, const ArchiveSource& source, std::int64_t offset,
                     std::int64_t expected) {
  const bool sameContents = source.Contents != 0 && source.Contents == state.ReadAhead.Contents;
  state.ArchiveFile = source.File;
  state.Reader = source.Reader;
  state.ArchiveMemory = source.Memory;
  state.ReadAhead.Contents = source.Contents;
  BeginArchiveInput(state, offset, expected, sameContents);
}

void StartDecoding(StreamState& state, const EntryData& entry, const OutputSink& sink) {
  state.CompressedSize = entry.CompressedSize;
  state.UncompressedSize = entry.UncompressedSize;
  state.EntryFlags = entry.Flags;
  state.BytesRead = 0;
  state.InputExhausted = state.Cancelled;  // a stop before the data began holds
  ResetBitInput(state);
  StartEntryData(state, entry.DataOffset, entry.Span);
  state.OutputFile = sink.File;
  state.OutputMemory = sink.Memory;
  state.RunningCrc = 0xFFFFFFFF;
  BeginOutput(state, entry.OutputLimit);
}

ResultCode DecodeEntryData(StreamState& state, std::uint16_t method) {
  const MethodRow* const row = FindMethod(method);
  return row && row->Decode ? row->Decode(state, method) : ResultNotSupported;
}

DecodeOutcome FinishDecoding(StreamState& state, ResultCode result) {
  // Output flushed counts as written: had its write failed at the flush, the decoder would have
  // stopped there with ResultWriteError.
  if (!FinishOutput(state)) result = ResultWriteError;
  // More output than the entry declares is a lie about the entry, not a failing disk.
  if (state.WriteBehind.Overrun) result = ResultFormatError;
  state.RunningCrc = ~state.RunningCrc;
  return {result, state.RunningCrc, ConsumedBits(state)};
}

std::int64_t ConsumedBits(const StreamState& state) {
  const std::int64_t taken =
      state.BytesRead - (state.Bits.LastValidIndex + 1) + state.Bits.InputIndex;
  return taken * 8 - state.Bits.BitCount;
}

DecodeRun::DecodeRun(bool fastPaths) : TheState(std::make_unique<StreamState>()) {
  if (!Buffers.Allocate(fastPaths)) throw std::bad_alloc();
  Buffers.LendTo(*TheState);
}

DecodeRun::~DecodeRun() = default;

DecodeOutcome DecodeRun::Decode(const ArchiveSource& source, const EntryData& entry,
                                const OutputSink& sink, std::uint16_t method) {
  return Decode(source, entry, sink,
                [method](StreamState& state) { return DecodeEntryData(state, method); });
}

DecodeOutcome DecodeRun::Decode(const ArchiveSource& source, const EntryData& entry,
                                const OutputSink& sink,
                                const std::function<ResultCode(StreamState&)>& decoder) {
  StreamState& state = *TheState;
  BeginEntryInput(state, source, entry.DataOffset, 0);
  StartDecoding(state, entry, sink);
  return FinishDecoding(state, decoder(state));
}

}  // namespace archive
