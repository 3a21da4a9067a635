// Method 12, bzip2: the entry's data is one bzip2 stream ("BZh", the block size, blocks of up to
// 900 KB, an end marker with the CRC of the whole stream), decompressed by libbz2 through the
// library streaming loop (LibraryStream.h). The stream ends at its end marker, and the input
// stands just behind the byte that holds the marker's last bits.
//
// Memory: libbz2 sizes its tables by the block size the stream declares, at most 900 KB of
// blocks, about 3.6 MB whatever the data says; no limit needs to be set.
#include <bzlib.h>

#include <algorithm>
#include <climits>

#include "archive/unzip/decoders/Decoders.h"
#include "archive/unzip/decoders/LibraryStream.h"

namespace archive {

namespace {

class Bzip2Library final : public LibraryDecoder {
 public:
  Bzip2Library() = default;
  ~Bzip2Library() override;
  Bzip2Library(const Bzip2Library&) = delete;
  Bzip2Library& operator=(const Bzip2Library&) = delete;

  // Sets the decompressor up: ResultOk, or ResultReadError when memory ran out.
  ResultCode Start();
  LibraryStep Decode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) override;

 private:
  bz_stream Stream{};  // no allocation functions of our own: the library's malloc and free
  bool Started = false;
};

}  // namespace

ResultCode DecodeBzip2Entry(StreamState& state) {
  Bzip2Library library;
  const ResultCode started = library.Start();
  if (started != ResultOk) return started;
  return StreamThroughLibrary(state, library);
}

namespace {

Bzip2Library::~Bzip2Library() {
  if (Started) BZ2_bzDecompressEnd(&Stream);
}

ResultCode Bzip2Library::Start() {
  // No diagnostics; the faster of the two algorithms (small = 0), which takes the 3.6 MB.
  const int status = BZ2_bzDecompressInit(&Stream, 0, 0);
  Started = status == BZ_OK;
  if (Started) return ResultOk;
  return status == BZ_MEM_ERROR ? ResultReadError : ResultFormatError;
}

LibraryStep Bzip2Library::Decode(std::span<const std::uint8_t> input,
                                 std::span<std::uint8_t> output) {
  // The library counts in unsigned int; the loop's pieces are far smaller.
  const auto inputSize = static_cast<unsigned>(std::min<std::size_t>(input.size(), UINT_MAX));
  const auto outputSize = static_cast<unsigned>(std::min<std::size_t>(output.size(), UINT_MAX));
  // libbz2 only reads through next_in; its type lacks the const.
  Stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(input.data()));
  Stream.avail_in = inputSize;
  Stream.next_out = reinterpret_cast<char*>(output.data());
  Stream.avail_out = outputSize;
  const int status = BZ2_bzDecompress(&Stream);
  LibraryStep step;
  step.Consumed = inputSize - Stream.avail_in;
  step.Produced = outputSize - Stream.avail_out;
  switch (status) {
    case BZ_OK:
      break;
    case BZ_STREAM_END:  // reported once the last output is out
      step.Outcome = LibraryOutcome::End;
      break;
    case BZ_MEM_ERROR:
      step.Outcome = LibraryOutcome::Failed;
      step.Failure = ResultReadError;
      break;
    default:  // BZ_DATA_ERROR, BZ_DATA_ERROR_MAGIC: a bad stream or a CRC that differs
      step.Outcome = LibraryOutcome::Failed;
      step.Failure = ResultFormatError;
      break;
  }
  return step;
}

}  // namespace

}  // namespace archive
