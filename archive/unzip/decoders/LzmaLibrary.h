// liblzma's decoders behind the library streaming loop (LibraryStream.h): the raw LZMA1 decoder
// of method 14 and the .xz decoder of method 95 run through the same lzma_stream and lzma_code.
#pragma once

#include <lzma.h>

#include "archive/unzip/decoders/LibraryStream.h"
#include "archive/unzip/decoders/WindowBudget.h"

namespace archive {

class LzmaLibrary final : public LibraryDecoder {
 public:
  LzmaLibrary() = default;
  ~LzmaLibrary() override { lzma_end(&Stream); }  // harmless on a stream never set up
  LzmaLibrary(const LzmaLibrary&) = delete;
  LzmaLibrary& operator=(const LzmaLibrary&) = delete;

  // The stream to set a decoder up on (lzma_raw_decoder, lzma_stream_decoder).
  lzma_stream& Raw() { return Stream; }

  // For a decoder set up with a memory limit below what its stream may need (the .xz decoder under
  // a window budget): where liblzma stops at the limit (LZMA_MEMLIMIT_ERROR), what it needs is
  // reserved in window and the limit raised to it, and the decoding goes on. A stream that needs
  // more than limit fails as it would with limit set from the start. window outlives the stream.
  void GrowWithin(WindowReservation& window, std::uint64_t limit) {
    Window = &window;
    Ceiling = limit;
  }

  // Decodes; a reservation that the abandoned budget refuses ends with LibraryOutcome::Stopped.
  LibraryStep Decode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) override;

  // The result code of a liblzma status that stops the decoding: ResultReadError when memory
  // ran out, ResultNotSupported for a stream beyond the memory limit or with options liblzma
  // does not decode, ResultFormatError for data it rejects.
  static ResultCode FailureOf(lzma_ret status);

 private:
  lzma_stream Stream = LZMA_STREAM_INIT;
  WindowReservation* Window = nullptr;  // set by GrowWithin
  std::uint64_t Ceiling = 0;
};

}  // namespace archive
