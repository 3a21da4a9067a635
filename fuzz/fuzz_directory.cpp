// The central directory walk on arbitrary bytes taken as an archive file.
#include <cstdint>

#include "archive/ZipRead.h"
#include "fuzz/FuzzSupport.h"

using namespace archive;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = WriteScratchFile("walk.zip", {data, size});
  IsZipArchive(path);
  ZipDirCursor cursor{};
  int result = OpenZipDirectory(path, cursor);
  while (result == 0)
    result = NextZipEntry(cursor);
  CloseZipDirectory(cursor);
  return 0;
}
