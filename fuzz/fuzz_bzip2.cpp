// bzip2 entries (method 12), decompressed by libbz2 through the library streaming loop. The
// fuzzer's bytes are an entry's options, uncompressed size and compressed data, extracted through
// the same path as the program.
#include <cstdint>

#include "archive/packdefs.h"
#include "fuzz/FuzzSupport.h"

using namespace archive;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzEntryInput entry;
  if (!SplitEntryInput({data, size}, entry)) return 0;
  ExtractOneEntry(Method::Bzip2, 0, entry);
  return 0;
}
