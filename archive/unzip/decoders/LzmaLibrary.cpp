#include "archive/unzip/decoders/LzmaLibrary.h"

namespace archive {

LibraryStep LzmaLibrary::Decode(std::span<const std::uint8_t> input,
                                std::span<std::uint8_t> output) {
  Stream.next_in = input.data();
  Stream.avail_in = input.size();
  Stream.next_out = output.data();
  Stream.avail_out = output.size();
  lzma_ret status = lzma_code(&Stream, LZMA_RUN);
  LibraryStep step;
  // liblzma goes on where it stopped once the limit is raised: the input it took and the output
  // it made before stay taken and made.
  while (status == LZMA_MEMLIMIT_ERROR && Window) {
    const std::uint64_t needed = lzma_memusage(&Stream);
    // Beyond the ceiling (or a need the limit allows already): refused as at the ceiling.
    if (needed > Ceiling || needed <= lzma_memlimit_get(&Stream)) break;
    if (!Window->Cover(needed)) {
      step.Outcome = LibraryOutcome::Stopped;
      return step;
    }
    if (lzma_memlimit_set(&Stream, needed) != LZMA_OK) break;
    status = lzma_code(&Stream, LZMA_RUN);
  }
  step.Consumed = input.size() - Stream.avail_in;
  step.Produced = output.size() - Stream.avail_out;
  if (status == LZMA_STREAM_END) {  // reported once the last output is out
    step.Outcome = LibraryOutcome::End;
  } else if (status != LZMA_OK) {
    step.Outcome = LibraryOutcome::Failed;
    step.Failure = FailureOf(status);
  }
  return step;
}

ResultCode LzmaLibrary::FailureOf(lzma_ret status) {
  switch (status) {
    case LZMA_MEM_ERROR:
      return ResultReadError;
    case LZMA_BUF_ERROR:  // no progress for want of input: the data ended
      return ResultReadError;
    case LZMA_MEMLIMIT_ERROR:
    case LZMA_OPTIONS_ERROR:
      return ResultNotSupported;
    default:  // LZMA_FORMAT_ERROR, LZMA_DATA_ERROR (also a check that differs), LZMA_PROG_ERROR
      return ResultFormatError;
  }
}

}  // namespace archive
