// Reduced entries (methods 2 to 5) with their four factors, chosen by the variant bits of the
// options. The fuzzer's bytes are an entry's options, uncompressed size and compressed data,
// extracted through the same path as the program.
#include <cstdint>

#include "archive/packdefs.h"
#include "fuzz/FuzzSupport.h"

using namespace archive;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzEntryInput entry;
  if (!SplitEntryInput({data, size}, entry)) return 0;
  const auto method =
      static_cast<std::uint16_t>(Method::ReducedFactor1 + (entry.Options & OptionVariant));
  ExtractOneEntry(method, 0, entry);
  return 0;
}
