// Methods 93 and 20, zstd: the entry's data is one or more zstd frames (skippable frames among
// them), decompressed by libzstd through the library streaming loop (LibraryStream.h). The
// frames' checksums are checked where they have one. A frame's end is the entry's end, unless
// the entry's compressed size is known and some of it is left: then the next frame follows, as
// concatenated frames decompress to their contents one after the other.
//
// Memory: each frame declares the window it needs. The window is held to LibraryWindowLimit
// (ZSTD_d_windowLogMax), so a frame that declares a larger one is refused with
// ResultNotSupported before libzstd allocates it.
#include <zstd.h>
#include <zstd_errors.h>

#include "archive/unzip/Decoders.h"
#include "archive/unzip/LibraryStream.h"

namespace archive {

namespace {

class ZstdLibrary final : public LibraryDecoder {
 public:
  ZstdLibrary() = default;
  ~ZstdLibrary() override { ZSTD_freeDStream(Stream); }  // harmless on null
  ZstdLibrary(const ZstdLibrary&) = delete;
  ZstdLibrary& operator=(const ZstdLibrary&) = delete;

  // Sets the decompressor up: ResultOk, ResultReadError when memory ran out, or
  // ResultNotSupported when the window cannot be held to its limit.
  ResultCode Start();
  LibraryStep Decode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) override;

 private:
  ZSTD_DStream* Stream = nullptr;
};

}  // namespace

ResultCode DecodeZstdEntry(StreamState& state) {
  ZstdLibrary library;
  const ResultCode started = library.Start();
  if (started != ResultOk) return started;
  return StreamThroughLibrary(state, library);
}

namespace {

ResultCode ZstdLibrary::Start() {
  Stream = ZSTD_createDStream();
  if (!Stream) return ResultReadError;
  const std::size_t set =
      ZSTD_DCtx_setParameter(Stream, ZSTD_d_windowLogMax, static_cast<int>(LibraryWindowLimitLog));
  return ZSTD_isError(set) ? ResultNotSupported : ResultOk;
}

LibraryStep ZstdLibrary::Decode(std::span<const std::uint8_t> input,
                                std::span<std::uint8_t> output) {
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  ZSTD_outBuffer out{output.data(), output.size(), 0};
  const std::size_t status = ZSTD_decompressStream(Stream, &out, &in);
  LibraryStep step;
  step.Consumed = in.pos;
  step.Produced = out.pos;
  if (!ZSTD_isError(status)) {
    // 0: a frame is complete and all its output is out; the next call starts a new frame.
    if (status == 0) step.Outcome = LibraryOutcome::FrameEnd;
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
