// Method 14, LZMA: the entry's data begins with a header of its own, as the ZIP application note
// lays it out: the version of the LZMA SDK that wrote it (2 bytes, not used), the size of the
// properties (2 bytes, always 5) and the properties: one byte that packs lc, lp and pb as
// (pb * 5 + lp) * 9 + lc, and the dictionary size (32 bits). The LZMA1 stream follows, decoded by
// liblzma's raw decoder through the library streaming loop (LibraryStream.h).
//
// Flag bit 1 says that the stream ends with its end-of-stream marker: the marker ends it, and
// the declared size, where there is one, bounds the output as for every method. Without the flag
// the stream has no marker and ends when the uncompressed size is reached: an entry whose sizes
// are left to a data descriptor (UnknownSize) then cannot tell its end and is refused with
// ResultNotSupported, as the unshrink decoder refuses it.
//
// liblzma could take both at once (a known size and a marker allowed right behind it), but
// liblzma 5.4.1, Debian 12's, then fails a valid stream with LZMA_DATA_ERROR when its last few
// bytes come in a later call than the rest: the ends of the input blocks would decide whether an
// entry extracts. A marker is therefore always decoded as the stream's only end.
//
// Memory: the decoder keeps a dictionary of the size the header declares. With a known size no
// more than the size is needed (no match reaches before the first byte), so the dictionary is
// cut down to it; a dictionary still larger than LibraryWindowLimit is refused with
// ResultNotSupported before liblzma allocates anything. Under a window budget (WindowBudget.h) what
// liblzma will allocate for that dictionary and its tables is reserved before the decoder is set
// up, and given back once it is freed.
#include <algorithm>

#include "archive/ByteOrder.h"
#include "archive/unzip/decoders/Decoders.h"
#include "archive/unzip/decoders/LzmaLibrary.h"
#include "archive/unzip/decoders/WindowBudget.h"

namespace archive {

namespace {

// The header in front of the LZMA1 stream.
namespace LzmaHeader {
inline constexpr int Size = 9;
inline constexpr int PropertiesSize = 2;  // 2 bytes, must be PropertiesLength
inline constexpr int Properties = 4;      // the lc/lp/pb byte, then 4 bytes of dictionary size
inline constexpr int Dictionary = 5;
inline constexpr int PropertiesLength = 5;
}  // namespace LzmaHeader

// The largest lc/lp/pb byte: lc up to 8, lp and pb up to 4.
constexpr std::uint8_t LargestPackedProperties = (4 * 5 + 4) * 9 + 8;

ResultCode SetOptions(const StreamState& state, const std::uint8_t* header,
                      lzma_options_lzma& options);

}  // namespace

ResultCode DecodeLzmaEntry(StreamState& state) {
  std::uint8_t header[LzmaHeader::Size];
  for (std::uint8_t& byte : header)
    ReadByte(state, byte);
  if (state.InputExhausted) return ResultReadError;
  lzma_options_lzma options{};
  const ResultCode accepted = SetOptions(state, header, options);
  if (accepted != ResultOk) return accepted;

  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  WindowReservation window;  // outlives the library's state
  if (window.Budgeted()) {
    // UINT64_MAX: options that liblzma refuses below, with nothing allocated.
    const std::uint64_t needed = lzma_raw_decoder_memusage(filters);
    if (needed != UINT64_MAX && !window.Cover(needed)) return EndAsStopped(state);
  }
  LzmaLibrary library;
  const lzma_ret started = lzma_raw_decoder(&library.Raw(), filters);
  if (started != LZMA_OK) return LzmaLibrary::FailureOf(started);
  return StreamThroughLibrary(state, library);
}

namespace {

// Fills the options of liblzma's LZMA1 decoder from the header and the entry's size and flags.
ResultCode SetOptions(const StreamState& state, const std::uint8_t* header,
                      lzma_options_lzma& options) {
  if (ReadU16(header + LzmaHeader::PropertiesSize) != LzmaHeader::PropertiesLength) {
    return ResultFormatError;
  }
  const std::uint8_t packed = header[LzmaHeader::Properties];
  if (packed > LargestPackedProperties) return ResultFormatError;
  options.lc = packed % 9;
  options.lp = packed / 9 % 5;
  options.pb = packed / 45;
  // Valid LZMA, but liblzma decodes only lc + lp up to 4.
  if (options.lc + options.lp > LZMA_LCLP_MAX) return ResultNotSupported;

  const bool sizeKnown = state.UncompressedSize != UnknownSize && state.UncompressedSize >= 0;
  const bool endMarker = (state.EntryFlags & FlagLzmaEndMarker) != 0;
  if (!sizeKnown && !endMarker) return ResultNotSupported;
  std::uint64_t dictionary = ReadU32(header + LzmaHeader::Dictionary);
  if (sizeKnown) {
    // A stream that makes more than the size is stopped anyway; within it no match reaches
    // further back than the size.
    const auto size = static_cast<std::uint64_t>(state.UncompressedSize);
    dictionary = std::min(dictionary, std::max<std::uint64_t>(size, LZMA_DICT_SIZE_MIN));
  }
  if (dictionary > LibraryWindowLimit) return ResultNotSupported;
  options.dict_size = static_cast<std::uint32_t>(dictionary);
  // UINT64_MAX: the size is unknown to liblzma, and the marker ends the stream.
  lzma_set_ext_size(options,
                    endMarker ? UINT64_MAX : static_cast<std::uint64_t>(state.UncompressedSize));
  options.ext_flags = 0;  // with a size: no marker
  return ResultOk;
}

}  // namespace

}  // namespace archive
