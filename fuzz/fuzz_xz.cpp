// xz entries (method 95), decoded by liblzma's .xz decoder under the engine's memory limit. The
// fuzzer's bytes are an entry's options, uncompressed size and compressed data, extracted through
// the same path as the program.
#include <cstdint>

#include "archive/packdefs.h"
#include "fuzz/FuzzSupport.h"

using namespace archive;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzEntryInput entry;
  if (!SplitEntryInput({data, size}, entry)) return 0;
  ExtractOneEntry(Method::Xz, 0, entry);
  return 0;
}
