// A whole extraction of arbitrary bytes taken as an archive file: directory, local headers,
// descriptors and every decoder behind them.
#include <cstdint>

#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ExtractArchiveCapped(WriteScratchFile("whole.zip", {data, size}));
  return 0;
}
