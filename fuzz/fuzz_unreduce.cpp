// Reduced entries (methods 2 to 5) with their four factors, chosen by the low two option bits.
// The fuzzer's bytes are an entry's options, uncompressed size and compressed data, extracted
// through the same path as the program.
#include <cstdint>

#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzEntryInput entry;
  if (!SplitEntryInput({data, size}, entry)) return 0;
  ExtractOneEntry(static_cast<std::uint16_t>(2 + (entry.Options & 3)), 0, entry);
  return 0;
}
