// Deflated entries (method 8), and Deflate64 ones (method 9) where the options' variant is odd.
// The fuzzer's bytes are an entry's options, uncompressed size and compressed data, extracted
// through the same path as the program. The same data is then decoded twice more, once through
// the read-ahead (where the fast loop runs) and once block by block the exact way: the two must
// agree on the result, the output's CRC-32 and the place in the input where decoding stopped.
#include <cstdint>
#include <cstdlib>

#include "archive/unzip/DecodeSession.h"
#include "fuzz/FuzzSupport.h"

using namespace archive;

namespace {

// Inflates the data held in memory, the output only counted; a bomb stops at the write cap.
DecodeOutcome Inflate(std::uint16_t method, std::span<const std::uint8_t> data,
                      std::int32_t compressedSize, bool fastPaths) {
  EntryData entry;
  entry.CompressedSize = compressedSize;
  entry.OutputLimit = FuzzWriteCap;
  return DecodeRun(fastPaths).Decode(ArchiveSource::FromMemory(data), entry, OutputSink{}, method);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzEntryInput entry;
  if (!SplitEntryInput({data, size}, entry)) return 0;
  const std::uint16_t method =
      (entry.Options & OptionVariant) % 2 ? Method::Deflate64 : Method::Deflated;
  ExtractOneEntry(method, 0, entry);

  const auto compressedSize = (entry.Options & OptionSizesDeferred)
                                  ? UnknownSize
                                  : static_cast<std::int32_t>(entry.Data.size());
  const DecodeOutcome fast = Inflate(method, entry.Data, compressedSize, true);
  const DecodeOutcome exact = Inflate(method, entry.Data, compressedSize, false);
  if (fast.Result != exact.Result || fast.Crc != exact.Crc ||
      (exact.Result == ResultOk && fast.ConsumedBits != exact.ConsumedBits)) {
    std::abort();  // the fast path decoded differently
  }
  return 0;
}
