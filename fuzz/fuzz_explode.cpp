// Imploded entries (method 6) in their four variants: the two variant bits of the options become
// the flag bits of the 8 KB dictionary and of the literal tree. The fuzzer's bytes are an entry's
// options, uncompressed size and compressed data, extracted through the same path as the program.
#include <cstdint>

#include "archive/packdefs.h"
#include "fuzz/FuzzSupport.h"

using namespace archive;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzEntryInput entry;
  if (!SplitEntryInput({data, size}, entry)) return 0;
  const int variant = entry.Options & OptionVariant;
  std::uint16_t flags = 0;
  if (variant & 1) flags |= FlagImplode8KDictionary;
  if (variant & 2) flags |= FlagImplodeLiteralTree;
  ExtractOneEntry(Method::Imploded, flags, entry);
  return 0;
}
