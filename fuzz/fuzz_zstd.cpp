// zstd entries, decompressed by libzstd under the engine's window limit, frame after frame. The
// first variant bit of the options picks the method number: 93, or 20, zstd's first one. The
// fuzzer's bytes are an entry's options, uncompressed size and compressed data, extracted through
// the same path as the program.
#include <cstdint>

#include "archive/packdefs.h"
#include "fuzz/FuzzSupport.h"

using namespace archive;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzEntryInput entry;
  if (!SplitEntryInput({data, size}, entry)) return 0;
  ExtractOneEntry((entry.Options & 1) ? Method::ZstdDeprecated : Method::Zstd, 0, entry);
  return 0;
}
