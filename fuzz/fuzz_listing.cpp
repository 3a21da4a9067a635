// The contents listing, text and names-only, on arbitrary bytes taken as an archive file.
#include <cstdint>

#include "archive/UnZipLib.h"
#include "fuzz/FuzzSupport.h"

using namespace archive;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = WriteScratchFile("list.zip", {data, size});
  MemoryLineList lines;
  try {
    ListArchive(path, lines, false);
  } catch (const StampConversionError&) {
    // An entry's time stamp did not convert: the one error the listing may raise.
  }
  ListArchive(path, lines, true);
  return 0;
}
