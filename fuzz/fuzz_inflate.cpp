// Deflated entries (method 8). The fuzzer's bytes are an entry's options, uncompressed size and
// compressed data, extracted through the same path as the program. The same data is then
// decoded twice more, once through the read-ahead (where the fast loop runs) and once block by
// block the exact way: the two must agree on the result, the output's CRC-32 and the place in
// the input where decoding stopped.
#include <cstdint>
#include <cstdlib>

#include "archive/unzip/DecodeSession.h"
#include "fuzz/FuzzSupport.h"

using namespace archive;

namespace {

// Inflates the data held in memory, the output only counted; a bomb stops at the write cap.
DecodeOutcome Inflate(std::span<const std::uint8_t> data, std::int32_t compressedSize,
                      bool fastPaths) {
  EntryData entry;
  entry.CompressedSize = compressedSize;
  entry.OutputLimit = FuzzWriteCap;
  return DecodeRun(fastPaths).Decode(ArchiveSource::FromMemory(data), entry, OutputSink{},
                                     Method::Deflated);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzEntryInput entry;
  if (!SplitEntryInput({data, size}, entry)) return 0;
  ExtractOneEntry(Method::Deflated, 0, entry);

  const auto compressedSize = (entry.Options & OptionSizesDeferred)
                                  ? UnknownSize
                                  : static_cast<std::int32_t>(entry.Data.size());
  const DecodeOutcome fast = Inflate(entry.Data, compressedSize, true);
  const DecodeOutcome exact = Inflate(entry.Data, compressedSize, false);
  if (fast.Result != exact.Result || fast.Crc != exact.Crc ||
      (exact.Result == ResultOk && fast.ConsumedBits != exact.ConsumedBits)) {
    std::abort();  // the fast path decoded differently
  }
  return 0;
}
