// Method 95, xz: the entry's data is one .xz stream (header, blocks, index, footer), decoded by
// liblzma's .xz decoder through the library streaming loop (LibraryStream.h). The decoder checks
// the stream's own check (CRC-32, CRC-64 or SHA-256) as well; the stream ends with its footer,
// and the input stands just behind it.
//
// Memory: each block declares the dictionary its filters need. liblzma's memory limit is set to
// LibraryWindowLimit and a little more for the decoder's own tables and filters, so a stream
// whose dictionary is larger is refused with ResultNotSupported before liblzma allocates it.
//
// Under a window budget (WindowBudget.h) the decoder starts with the smallest memory limit, so
// that liblzma stops at each block that needs more than it has (LZMA_MEMLIMIT_ERROR, before it
// allocates anything): what liblzma says it needs is reserved, up to the same limit, the limit
// raised to it, and the decoding goes on. The reservation only grows; it is given back once the
// decoder is freed.
#include "archive/unzip/decoders/Decoders.h"
#include "archive/unzip/decoders/LzmaLibrary.h"

namespace archive {

namespace {

constexpr std::uint64_t XzMemoryLimit = LibraryWindowLimit + (1u << 20);

}  // namespace

ResultCode DecodeXzEntry(StreamState& state) {
  WindowReservation window;  // outlives the library's state
  LzmaLibrary library;
  std::uint64_t limit = XzMemoryLimit;
  if (window.Budgeted()) {
    library.GrowWithin(window, XzMemoryLimit);
    limit = 1;  // liblzma's smallest
  }
  // One stream, no flags: not LZMA_CONCATENATED, so the decoder stops at the stream's footer.
  const lzma_ret started = lzma_stream_decoder(&library.Raw(), limit, 0);
  if (started != LZMA_OK) return LzmaLibrary::FailureOf(started);
  return StreamThroughLibrary(state, library);
}

}  // namespace archive
