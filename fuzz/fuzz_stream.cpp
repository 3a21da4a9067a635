// Arbitrary bytes taken as an archive that comes from a stream, such as standard input: the walk
// over its local headers, the descriptors that end entries of unknown size and every decoder
// behind them, all reading forward only.
#include <cstdint>

#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ExtractStreamCapped(WriteScratchFile("stream.zip", {data, size}));
  return 0;
}
