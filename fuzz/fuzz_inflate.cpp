// Deflated entries (method 8). The fuzzer's bytes are an entry's options, uncompressed size and
// compressed data, extracted through the same path as the program. The same data is then
// decoded twice more, once through the read-ahead (where the fast loop runs) and once block by
// block the exact way: the two must agree on the result, the output's CRC-32 and the place in
// the input where decoding stopped.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "archive/unzip/ArchiveInput.h"
#include "archive/unzip/Decoders.h"
#include "archive/unzip/WorkingBuffers.h"
#include "fuzz/FuzzSupport.h"
#include "platform/FileIo.h"

namespace {

struct Decoding {
  ResultCode Result;
  std::uint32_t Crc;
  std::int64_t ConsumedBits;
};

Decoding Inflate(const std::string& path, std::int32_t compressedSize, bool readAhead) {
  auto state = std::make_unique<StreamState>();
  WorkingBuffers buffers;
  if (!buffers.Allocate(readAhead)) std::abort();
  buffers.LendTo(*state);
  state->ArchiveFile = platform::OpenReadOnly(path);
  int error = 0;
  state->OutputFile = platform::CreateOrTruncate("/dev/null", error);
  state->CompressedSize = compressedSize;
  state->RunningCrc = 0xFFFFFFFF;
  BeginArchiveInput(*state, 0, 0);
  StartEntryData(*state, 0);
  BeginOutput(*state);

  Decoding decoding{};
  {
    // The output of a bomb is cut short the same way for both: writes fail beyond the cap.
    WriteCap cap;
    decoding.Result = InflateEntry(*state);
    if (!FinishOutput(*state)) decoding.Result = ResultWriteError;
  }
  decoding.Crc = state->RunningCrc;
  const std::int64_t taken = state->BytesRead - (state->LastValidIndex + 1) + state->InputIndex;
  decoding.ConsumedBits = taken * 8 - state->BitCount;
  platform::CloseFile(state->ArchiveFile);
  platform::CloseFile(state->OutputFile);
  return decoding;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzEntryInput entry;
  if (!SplitEntryInput({data, size}, entry)) return 0;
  ExtractOneEntry(8, 0, entry);

  const std::string path = WriteScratchFile("inflate.bin", entry.Data);
  const auto compressedSize =
      (entry.Options & 4) ? UnknownSize : static_cast<std::int32_t>(entry.Data.size());
  const Decoding fast = Inflate(path, compressedSize, true);
  const Decoding exact = Inflate(path, compressedSize, false);
  if (fast.Result != exact.Result || fast.Crc != exact.Crc ||
      (exact.Result == ResultOk && fast.ConsumedBits != exact.ConsumedBits)) {
    std::abort();  // the fast path decoded differently
  }
  return 0;
}
