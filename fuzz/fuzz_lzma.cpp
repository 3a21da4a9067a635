// LZMA entries (method 14): the ZIP LZMA header, then the stream, decoded by liblzma's raw LZMA1
// decoder. The first variant bit of the options becomes flag bit 1, the end-of-stream marker; with
// it clear the stream ends at the declared size. The fuzzer's bytes are an entry's options,
// uncompressed size and compressed data, extracted through the same path as the program.
#include <cstdint>

#include "archive/packdefs.h"
#include "fuzz/FuzzSupport.h"

using namespace archive;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzEntryInput entry;
  if (!SplitEntryInput({data, size}, entry)) return 0;
  const std::uint16_t flags = (entry.Options & 1) ? FlagLzmaEndMarker : 0;
  ExtractOneEntry(Method::Lzma, flags, entry);
  return 0;
}
