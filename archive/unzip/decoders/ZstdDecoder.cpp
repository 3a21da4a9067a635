// Methods 93 and 20, zstd: the entry's data is one or more zstd frames (skippable frames among
// them), decompressed by libzstd through the library streaming loop (LibraryStream.h). The
// frames' checksums are checked where they have one. A frame's end is the entry's end, unless
// the entry's compressed size is known and some of it is left: then the next frame follows, as
// concatenated frames decompress to their contents one after the other.
//
// Memory: each frame declares the window it needs. The window is held to LibraryWindowLimit
// (ZSTD_d_windowLogMax), so a frame that declares a larger one is refused with
// ResultNotSupported before libzstd allocates it.
//
// Under a window budget (WindowBudget.h) each frame's header is gathered before libzstd sees any
// of it, since libzstd allocates the window in the call that completes the header: the buffers
// that the header's window needs (ZSTD_decodingBufferSize_min, which cuts the window to the
// frame's content size where the header gives one, and a block of input) are reserved, then the
// header handed on. The reservation only grows, as libzstd keeps a larger buffer for later
// frames; it is given back once the decompressor is freed. Headers that libzstd will refuse (a
// window beyond the limit) or that are none of its frame headers are handed on unreserved, for
// libzstd to judge as ever.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader, ZSTD_decodingBufferSize_min
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>

#include "archive/unzip/decoders/Decoders.h"
#include "archive/unzip/decoders/LibraryStream.h"
#include "archive/unzip/decoders/WindowBudget.h"

namespace archive {

namespace {

class ZstdLibrary final : public LibraryDecoder {
 public:
  ZstdLibrary() = default;
  ~ZstdLibrary() override { ZSTD_freeDStream(Stream); }  // harmless on null
  ZstdLibrary(const ZstdLibrary&) = delete;
  ZstdLibrary& operator=(const ZstdLibrary&) = delete;

  // Sets the decompressor up: ResultOk, ResultReadError when memory ran out, or
  // ResultNotSupported when the window cannot be held to its limit. With window budgeted, each
  // frame's window is reserved in it; window outlives the decompressor.
  ResultCode Start(WindowReservation& window);
  LibraryStep Decode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) override;

 private:
  // Takes the next frame's header out of input into Header: true once Header holds all of it, or
  // as much as shows that libzstd will not take it as a frame's header.
  bool GatherHeader(std::span<const std::uint8_t> input, std::size_t& taken);
  // Reserves the window that the gathered header declares; false when the budget was abandoned.
  bool ReserveWindow();
  // One call of libzstd.
  LibraryStep Run(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);

  ZSTD_DStream* Stream = nullptr;
  WindowReservation* Window = nullptr;  // null: nothing is reserved, every call goes to libzstd
  bool FrameStarts = true;              // the next byte is a frame's first
  std::uint8_t Header[ZSTD_FRAMEHEADERSIZE_MAX];
  std::size_t HeaderFill = 0;    // bytes gathered in Header
  std::size_t HeaderHanded = 0;  // of them handed to libzstd
};

}  // namespace

ResultCode DecodeZstdEntry(StreamState& state) {
  WindowReservation window;  // outlives the library's state
  ZstdLibrary library;
  const ResultCode started = library.Start(window);
  if (started != ResultOk) return started;
  return StreamThroughLibrary(state, library);
}

namespace {

ResultCode ZstdLibrary::Start(WindowReservation& window) {
  if (window.Budgeted()) Window = &window;
  Stream = ZSTD_createDStream();
  if (!Stream) return ResultReadError;
  const std::size_t set =
      ZSTD_DCtx_setParameter(Stream, ZSTD_d_windowLogMax, static_cast<int>(LibraryWindowLimitLog));
  return ZSTD_isError(set) ? ResultNotSupported : ResultOk;
}

LibraryStep ZstdLibrary::Decode(std::span<const std::uint8_t> input,
                                std::span<std::uint8_t> output) {
  if (!Window) return Run(input, output);
  std::size_t taken = 0;
  if (FrameStarts) {
    if (!GatherHeader(input, taken)) return {taken, 0, LibraryOutcome::Going, ResultOk};
    if (!ReserveWindow()) return {taken, 0, LibraryOutcome::Stopped, ResultOk};
    FrameStarts = false;
  }
  if (HeaderHanded == HeaderFill) return Run(input, output);
  // The header first, in a call of its own; the input this call took is the header's rest.
  LibraryStep step = Run({Header + HeaderHanded, HeaderFill - HeaderHanded}, output);
  HeaderHanded += step.Consumed;
  if (HeaderHanded == HeaderFill) HeaderHanded = HeaderFill = 0;
  step.Consumed = taken;
  return step;
}

bool ZstdLibrary::GatherHeader(std::span<const std::uint8_t> input, std::size_t& taken) {
  for (;;) {
    ZSTD_frameHeader header;
    // The size of the header, as far as the bytes gathered tell it: more than them while it is
    // incomplete, 0 once it is whole.
    const std::size_t wanted = ZSTD_getFrameHeader(&header, Header, HeaderFill);
    if (ZSTD_isError(wanted) || wanted <= HeaderFill || wanted > sizeof Header) return true;
    const std::size_t n = std::min(wanted - HeaderFill, input.size() - taken);
    if (n == 0) return false;
    std::memcpy(Header + HeaderFill, input.data() + taken, n);
    HeaderFill += n;
    taken += n;
  }
}

bool ZstdLibrary::ReserveWindow() {
  ZSTD_frameHeader header;
  if (ZSTD_getFrameHeader(&header, Header, HeaderFill) != 0) return true;  // not a whole header
  // Skippable frames have no window; libzstd refuses a window beyond the limit unallocated.
  if (header.frameType != ZSTD_frame || header.windowSize > LibraryWindowLimit) return true;
  // The buffers libzstd keeps for it: the window with a block and a margin, cut to the content
  // size where the header gives one, and a block of input.
  const std::size_t window =
      ZSTD_decodingBufferSize_min(header.windowSize, header.frameContentSize);
  return ZSTD_isError(window) || Window->Cover(window + header.blockSizeMax);
}

LibraryStep ZstdLibrary::Run(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  ZSTD_outBuffer out{output.data(), output.size(), 0};
  const std::size_t status = ZSTD_decompressStream(Stream, &out, &in);
  LibraryStep step;
  step.Consumed = in.pos;
  step.Produced = out.pos;
  if (!ZSTD_isError(status)) {
    // 0: a frame is complete and all its output is out; the next call starts a new frame.
    if (status == 0) {
      step.Outcome = LibraryOutcome::FrameEnd;
      FrameStarts = true;
    }
    return step;
  }
  step.Outcome = LibraryOutcome::Failed;
  switch (ZSTD_getErrorCode(status)) {
    case ZSTD_error_frameParameter_windowTooLarge:
      step.Failure = ResultNotSupported;
      break;
    case ZSTD_error_memory_allocation:
      step.Failure = ResultReadError;
      break;
    default:  // a bad frame, block or checksum
      step.Failure = ResultFormatError;
      break;
  }
  return step;
}

}  // namespace

}  // namespace archive
