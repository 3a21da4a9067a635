// Imploded entries (method 6) in their four variants: the low two option bits become the flag
// bits of the 8 KB dictionary and of the literal tree. The fuzzer's bytes are an entry's
// options, uncompressed size and compressed data, extracted through the same path as the program.
#include <cstdint>

#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzEntryInput entry;
  if (!SplitEntryInput({data, size}, entry)) return 0;
  const auto flags = static_cast<std::uint16_t>((entry.Options & 3) << 1);
  ExtractOneEntry(6, flags, entry);
  return 0;
}
