// The streaming loop of the decoders that hand the work to a compression library (bzip2, LZMA, xz,
// zstd): it feeds the library the entry's compressed bytes as the input blocks hand them out, or
// in long stretches straight from the read-ahead where the fast input may go, and writes what the
// library makes through FlushOutput in large pieces. Once the library reports the end of its
// stream, the input stands exactly behind the last byte it took, where a data descriptor may
// follow. The LZMA, xz and zstd decoders reserve the window their library allocates from the
// thread's window budget (WindowBudget.h) before the library allocates it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "archive/packdefs.h"
#include "archive/unzip/StreamState.h"

namespace archive {

// The largest dictionary (LZMA, xz) or window (zstd) an entry may ask for: the library keeps that
// much of the output in memory, and the size comes from the data. A stream that needs more is
// refused with ResultNotSupported before anything of that size is allocated.
inline constexpr std::uint32_t LibraryWindowLimitLog = 27;
inline constexpr std::uint64_t LibraryWindowLimit = std::uint64_t{1} << LibraryWindowLimitLog;

// How a call of a library ended.
enum class LibraryOutcome : std::uint8_t {
  Going,     // it wants more input, or room for more output
  FrameEnd,  // a frame ended and all its output is out; another frame may follow in the data
  End,       // the stream ended and all its output is out
  Failed,    // it stopped for good: LibraryStep::Failure says why
  Stopped,   // the window budget it waited on was abandoned: the run is being stopped
};

// What one call of a library did.
struct LibraryStep {
  std::size_t Consumed = 0;  // input bytes it took
  std::size_t Produced = 0;  // output bytes it made
  LibraryOutcome Outcome = LibraryOutcome::Going;
  ResultCode Failure = ResultOk;  // ResultFormatError for data it rejects, ResultNotSupported for
                                  // a stream beyond its limits, ResultReadError when memory ran
                                  // out
};

// One library's decompressor for one entry, set up by the decoder of the method.
class LibraryDecoder {
 public:
  virtual ~LibraryDecoder() = default;
  // Decodes from the front of input into the front of output; output is never empty.
  virtual LibraryStep Decode(std::span<const std::uint8_t> input,
                             std::span<std::uint8_t> output) = 0;
};

// Ends the entry as a stop at a pump ends it (CancelEntry), for a decoder whose window budget was
// abandoned (WindowBudget.h) while it waited: ResultWriteError, and the driver reports the stop.
ResultCode EndAsStopped(StreamState& state);

// Runs the library over the entry's compressed data (from where the input stands) until it
// reports the end of its stream, writing the output. A frame's end ends the entry unless the
// entry's compressed size is known and bytes of it are left: then the next frame follows.
//   - ResultReadError when the input runs out before the end (the data is cut short);
//   - the library's failure code when it stops;
//   - ResultWriteError when a write fails or the output would pass the entry's limit, and when
//     the run is stopped (at a pump, or by the abandoned window budget).
// Between library calls the messages are pumped when PumpIntervalMs have passed.
ResultCode StreamThroughLibrary(StreamState& state, LibraryDecoder& decoder);

}  // namespace archive
