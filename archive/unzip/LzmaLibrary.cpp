#include "archive/unzip/LzmaLibrary.h"

namespace archive {

LibraryStep LzmaLibrary::Decode(std::span<const std::uint8_t> input,
                                std::span<std::uint8_t> output) {
  Stream.next_in = input.data();
  Stream.avail_in = input.size();
  Stream.next_out = output.data();
  Stream.avail_out = output.size();
  const lzma_ret status = lzma_code(&Stream, LZMA_RUN);
  LibraryStep step;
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
