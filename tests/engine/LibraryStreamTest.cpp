// The methods decoded by compression libraries (bzip2, LZMA, xz, zstd) as the stream state sees
// them: larger entries made at test time from the xz and zstd tools' streams (and Python's bzip2
// stream; tests/data/make_tool_archives.py makes them), put into archives by the ZipBuilder with
// their sizes in the local header or left to a data descriptor; the input left exactly behind the
// data whether it was read block by block or from the read-ahead; zstd frames one after another;
// the ZIP LZMA header; the memory limits on dictionaries and windows; the window budget the
// decoders reserve them from; the message pump during a long entry.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "archive/UnZipLib.h"
#include "archive/unzip.h"
#include "archive/unzip/decoders/LibraryStream.h"
#include "archive/unzip/decoders/WindowBudget.h"
#include "platform/MessagePump.h"
#include "testkit/ZipBuilder.h"
#include "testkit/ZipReader.h"
#include "tests/support/TestData.h"
#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

namespace fs = std::filesystem;

// About 4 MB of text, random bytes and runs of zeros (streams/large.bin of the tool data): many
// times the read-ahead, the output pieces, an xz block of 1 MiB and a bzip2 block of 900 KB.
const Bytes& LargeContent() {
  static const Bytes content = ReadFileBytes(ToolDataFile("streams/large.bin"));
  return content;
}

struct StreamCase {
  const char* Description;
  std::uint16_t Method;
  const char* Stream;  // the tool's stream of large.bin, in streams/ (make_tool_archives.py)
};

void PrintTo(const StreamCase& c, std::ostream* out) {
  *out << c.Description;
}

const StreamCase LargeStreams[] = {
    {"xz one block CRC-64", Method::Xz, "xz-crc64.xz"},
    {"xz blocks of 1 MiB CRC-32", Method::Xz, "xz-blocks-crc32.xz"},
    {"xz x86 filter and LZMA2 SHA-256", Method::Xz, "xz-x86-sha256.xz"},
    {"xz without check", Method::Xz, "xz-nocheck.xz"},
    {"zstd level 3 with checksum", Method::Zstd, "zstd-3.zst"},
    {"zstd level 12 without checksum", Method::Zstd, "zstd-12-nocheck.zst"},
    {"zstd 64 MiB long distance window", Method::Zstd, "zstd-long26.zst"},
    {"zstd with the content size in the frame", Method::Zstd, "zstd-size.zst"},
    {"zstd under method 20", Method::ZstdDeprecated, "zstd-3.zst"},
    {"bzip2 of Python 900 KB blocks", Method::Bzip2, "python.bz2"},
};

Bytes ToolStream(const StreamCase& c) {
  return ReadFileBytes(ToolDataFile(std::string("streams/") + c.Stream));
}

ZipEntrySpec LibraryEntry(const std::string& name, std::uint16_t method, const Bytes& data,
                          const Bytes& content) {
  ZipEntrySpec entry;
  entry.Name = name;
  entry.Method = method;
  entry.Data = data;
  entry.UncompressedSize = static_cast<std::uint32_t>(content.size());
  entry.Crc = Crc32Of(content);
  return entry;
}

// The same entry written to a stream: sizes and CRC-32 left to a descriptor behind the data.
ZipEntrySpec Streamed(ZipEntrySpec entry) {
  entry.Flags |= FlagDataDescriptor;
  entry.LocalCrc = entry.LocalCompressedSize = entry.LocalUncompressedSize = 0;
  entry.Trailer = Descriptor::WithSignature;
  return entry;
}

class LargeStream : public testing::TestWithParam<StreamCase> {};

// Whole archives: the entry with its sizes in the local header, and written to a stream, each
// followed by a stored entry that must come out as well.
TEST_P(LargeStream, ExtractsWithSizesKnownAndLeftToADescriptor) {
  const StreamCase& c = GetParam();
  const Bytes& content = LargeContent();
  const ZipEntrySpec entry = LibraryEntry("large.bin", c.Method, ToolStream(c), content);
  const ZipEntrySpec next = StoredEntry("next.txt", ToBytes("next"));
  for (const ZipEntrySpec& spec : {entry, Streamed(entry)}) {
    SCOPED_TRACE(spec.Trailer == Descriptor::None ? "sizes known" : "sizes in a descriptor");
    TempDir dir;
    WriteFileBytes(dir / "a.zip", ZipBuilder().Add(spec).Add(next).Build());
    MemoryLineList log;
    ASSERT_EQ(ExtractArchive(dir / "a.zip", dir / "out", log), ResultOk);
    EXPECT_TRUE(ReadFileBytes(dir / "out/large.bin") == content);
    EXPECT_EQ(ReadFileBytes(dir / "out/next.txt"), ToBytes("next"));
  }
}

// Decodes the data with what follows it in the archive behind it, block by block and through the
// read-ahead, with the compressed size known and unknown: the same output each time, and the
// input left exactly behind the data, where a descriptor would be read.
void ExpectStopsBehindTheData(std::uint16_t method, std::uint16_t flags, const Bytes& data,
                              const Bytes& content) {
  for (const bool readAhead : {false, true}) {
    for (const bool sizesKnown : {true, false}) {
      SCOPED_TRACE(testing::Message() << (readAhead ? "read-ahead" : "block by block") << ", "
                                      << (sizesKnown ? "sizes known" : "sizes unknown"));
      DecoderInput input;
      input.Data = data;
      input.Trailing = Concat({ToBytes("PK\x07\x08"), Bytes(5000, 0x5A)});
      input.CompressedSize = sizesKnown ? -1 : UnknownSize;
      input.UncompressedSize = sizesKnown ? static_cast<std::int32_t>(content.size()) : UnknownSize;
      input.EntryFlags = flags;
      input.ReadAhead = readAhead;
      const DecoderOutcome outcome = RunDecoder(input, method);
      if (method == Method::Lzma && !(flags & FlagLzmaEndMarker) && !sizesKnown) {
        EXPECT_EQ(outcome.Result, ResultNotSupported);  // without the marker it cannot end
        continue;
      }
      ASSERT_EQ(outcome.Result, ResultOk);
      EXPECT_TRUE(outcome.Output == content);
      EXPECT_EQ(ConsumedBits(*outcome.State), static_cast<std::int64_t>(data.size()) * 8);
      EXPECT_FALSE(outcome.State->InputExhausted);
    }
  }
}

TEST_P(LargeStream, StopsExactlyBehindTheDataInEveryInputMode) {
  const StreamCase& c = GetParam();
  ExpectStopsBehindTheData(c.Method, 0, ToolStream(c), LargeContent());
}

INSTANTIATE_TEST_SUITE_P(Tools, LargeStream, testing::ValuesIn(LargeStreams),
                         [](const auto& info) { return CamelCaseName(info.param.Description); });

// The same for every entry of the tools' archives that a library decodes, the LZMA ones with and
// without their end marker among them, and those whose last bytes come in an input block or a
// stretch of the read-ahead of their own.
TEST(LibraryStream, ToolEntriesStopExactlyBehindTheirData) {
  int checked = 0;
  for (const char* archive :
       {"7zz-bzip2.zip", "python-bzip2.zip", "7zz-lzma.zip", "7zz-lzma-noeos.zip",
        "python-lzma.zip", "python-lzma-edges.zip", "7zz-xz.zip"}) {
    for (const ZipEntry& entry : ReadZipEntries(ToolArchive(archive))) {
      if (entry.Method == Method::Stored) continue;
      SCOPED_TRACE(std::string(archive) + ": " + entry.Name);
      ExpectStopsBehindTheData(entry.Method, entry.Flags, entry.Data, ToolSource(entry.Name));
      ++checked;
    }
  }
  EXPECT_GE(checked, 20);
}

// A skippable frame: its magic number (0x184D2A50 to 0x184D2A5F), its size, then that many bytes.
Bytes SkippableFrame(const Bytes& payload) {
  Bytes frame;
  PutU32(frame, 0x184D2A53);
  PutU32(frame, static_cast<std::uint32_t>(payload.size()));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// Frames concatenated in one entry decompress one after the other while the entry's compressed
// size has bytes left; with the sizes left to a descriptor, the first frame's end is the entry's.
TEST(LibraryStream, ZstdFramesFollowEachOtherWithinTheCompressedSize) {
  const Bytes first = ToolSource("text.txt");
  const Bytes second = ToolSource("mixed.bin");
  const Bytes firstFrame = ToolOutput("zstd -q -3 -c", first);
  const Bytes data =
      Concat({firstFrame, SkippableFrame(ToBytes("skipped")), ToolOutput("zstd -q -1 -c", second)});
  DecoderInput input;
  input.Data = data;
  input.UncompressedSize = static_cast<std::int32_t>(first.size() + second.size());
  const DecoderOutcome both = RunDecoder(input, Method::Zstd);
  ASSERT_EQ(both.Result, ResultOk);
  EXPECT_TRUE(both.Output == Concat({first, second}));
  EXPECT_EQ(ConsumedBits(*both.State), static_cast<std::int64_t>(data.size()) * 8);

  input.CompressedSize = input.UncompressedSize = UnknownSize;
  const DecoderOutcome one = RunDecoder(input, Method::Zstd);
  ASSERT_EQ(one.Result, ResultOk);
  EXPECT_TRUE(one.Output == first);
  EXPECT_EQ(ConsumedBits(*one.State), static_cast<std::int64_t>(firstFrame.size()) * 8);
}

// The LZMA entry of text.txt as Python wrote it: the 9-byte header (version, properties size,
// lc/lp/pb byte, dictionary size), then the stream, which ends with its marker.
struct LzmaSample {
  Bytes Data;
  Bytes Content;
};

LzmaSample PythonLzmaText() {
  const ZipEntry entry = FindZipEntry(ToolArchive("python-lzma.zip"), "text.txt");
  EXPECT_EQ(entry.Method, Method::Lzma);
  EXPECT_TRUE(entry.Flags & FlagLzmaEndMarker);
  return {entry.Data, ToolSource("text.txt")};
}

struct HeaderCase {
  const char* Description;
  std::size_t Offset;  // the header byte to change
  std::uint8_t Value;
  std::uint16_t Flags;
  bool SizesKnown;
  ResultCode Expected;
};

void PrintTo(const HeaderCase& c, std::ostream* out) {
  *out << c.Description;
}

class LzmaHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(LzmaHeader, IsCheckedBeforeTheStream) {
  const HeaderCase& c = GetParam();
  const LzmaSample sample = PythonLzmaText();
  DecoderInput input;
  input.Data = sample.Data;
  input.Data[c.Offset] = c.Value;
  input.EntryFlags = c.Flags;
  input.CompressedSize = c.SizesKnown ? -1 : UnknownSize;
  input.UncompressedSize =
      c.SizesKnown ? static_cast<std::int32_t>(sample.Content.size()) : UnknownSize;
  const DecoderOutcome outcome = RunDecoder(input, Method::Lzma);
  EXPECT_EQ(outcome.Result, c.Expected);
  if (c.Expected == ResultOk) {
    EXPECT_TRUE(outcome.Output == sample.Content);
  } else {
    EXPECT_TRUE(outcome.Output.empty());
  }
}

const HeaderCase HeaderCases[] = {
    {"the SDK version is not read", 0, 0xEE, FlagLzmaEndMarker, false, ResultOk},
    {"properties size 4", 2, 4, FlagLzmaEndMarker, true, ResultFormatError},
    {"properties size 6", 2, 6, FlagLzmaEndMarker, true, ResultFormatError},
    {"lc lp pb byte beyond pb 4", 4, 225, FlagLzmaEndMarker, true, ResultFormatError},
    {"lc 4 and lp 1 is valid but beyond liblzma", 4, 4 + 9 * 1, FlagLzmaEndMarker, true,
     ResultNotSupported},
    {"no end marker and sizes in a descriptor", 0, 9, 0, false, ResultNotSupported},
    {"a marker that the flag does not announce", 0, 9, 0, true, ResultFormatError},
};

INSTANTIATE_TEST_SUITE_P(Cases, LzmaHeader, testing::ValuesIn(HeaderCases),
                         [](const auto& info) { return CamelCaseName(info.param.Description); });

TEST(LzmaHeaderCut, IsAReadError) {
  const LzmaSample sample = PythonLzmaText();
  for (std::size_t keep = 0; keep < 9; keep += 4) {
    SCOPED_TRACE(keep);
    DecoderInput input;
    input.Data = Bytes(sample.Data.begin(), sample.Data.begin() + keep);
    input.CompressedSize = static_cast<std::int32_t>(sample.Data.size());
    input.UncompressedSize = static_cast<std::int32_t>(sample.Content.size());
    input.EntryFlags = FlagLzmaEndMarker;
    EXPECT_EQ(RunDecoder(input, Method::Lzma).Result, ResultReadError);
  }
}

// A zstd frame from standard input (no content size, so its header has a window descriptor)
// with the window it declares set: exponent e gives 2^(10 + e) bytes.
Bytes ZstdFrameWithWindowLog(const Bytes& content, int windowLog) {
  Bytes frame = ToolOutput("zstd -q -3 -c", content);
  constexpr std::size_t FrameHeaderDescriptor = 4, WindowDescriptor = 5;
  EXPECT_EQ(frame[FrameHeaderDescriptor] & 0x20, 0) << "a single-segment frame has no window";
  frame[WindowDescriptor] = static_cast<std::uint8_t>((windowLog - 10) << 3);
  return frame;
}

// An .xz stream whose first block's LZMA2 dictionary is set by its properties byte (2 or 3 times
// a power of two: 30 is 128 MiB, 31 is 192 MiB), the block header's CRC-32 made anew.
Bytes XzStreamWithDictionary(const Bytes& content, std::uint8_t dictionary) {
  Bytes stream = ToolOutput("xz -0 -T1 -c", content);
  constexpr std::size_t StreamHeaderSize = 12;
  const std::size_t headerSize = (stream[StreamHeaderSize] + 1u) * 4;
  const std::uint8_t flags = stream[StreamHeaderSize + 1];
  EXPECT_EQ(flags & 3, 0) << "one filter";
  std::size_t at = StreamHeaderSize + 2;
  for (const std::uint8_t sizeFlag : {0x40, 0x80}) {  // compressed, uncompressed size present
    if (flags & sizeFlag) {
      while (stream[at++] & 0x80) {
      }
    }
  }
  EXPECT_EQ(stream[at], 0x21) << "LZMA2";  // filter id, properties size 1, the dictionary byte
  EXPECT_EQ(stream[at + 1], 1);
  stream[at + 2] = dictionary;
  const std::size_t crcAt = StreamHeaderSize + headerSize - 4;
  const std::uint32_t crc = Crc32Of({stream.data() + StreamHeaderSize, headerSize - 4});
  for (int i = 0; i < 4; ++i)
    stream[crcAt + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  return stream;
}

// Dictionaries and windows come from the data: up to 128 MiB they are decoded, beyond that
// refused with ResultNotSupported. An LZMA entry of known size needs no dictionary beyond it.
TEST(LibraryLimits, DictionariesAndWindowsBeyond128MiBAreNotSupported) {
  const Bytes content = ToolSource("text.txt");
  LzmaSample lzma = PythonLzmaText();
  lzma.Data[5] = lzma.Data[6] = lzma.Data[7] = lzma.Data[8] = 0xFF;  // 4 GiB - 1
  struct Case {
    const char* What;
    std::uint16_t Method;
    Bytes Data;
    bool SizesKnown;
    ResultCode Expected;
  };
  const Case cases[] = {
      {"zstd window 128 MiB", Method::Zstd, ZstdFrameWithWindowLog(content, 27), false, ResultOk},
      {"zstd window 256 MiB", Method::Zstd, ZstdFrameWithWindowLog(content, 28), false,
       ResultNotSupported},
      {"xz dictionary 128 MiB", Method::Xz, XzStreamWithDictionary(content, 30), false, ResultOk},
      {"xz dictionary 192 MiB", Method::Xz, XzStreamWithDictionary(content, 31), false,
       ResultNotSupported},
      {"LZMA dictionary 4 GiB, size unknown", Method::Lzma, lzma.Data, false, ResultNotSupported},
      {"LZMA dictionary 4 GiB, size known", Method::Lzma, lzma.Data, true, ResultOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    DecoderInput input;
    input.Data = c.Data;
    input.CompressedSize = c.SizesKnown ? -1 : UnknownSize;
    input.UncompressedSize = c.SizesKnown ? static_cast<std::int32_t>(content.size()) : UnknownSize;
    const std::uint16_t flags = c.Method == Method::Lzma ? FlagLzmaEndMarker : 0;
    input.EntryFlags = flags;
    const DecoderOutcome outcome = RunDecoder(input, c.Method);
    EXPECT_EQ(outcome.Result, c.Expected);
    if (c.Expected == ResultOk) {
      EXPECT_TRUE(outcome.Output == content);
    }

    // Through the driver: the refused entry leaves nothing behind.
    ZipEntrySpec entry = LibraryEntry("f.txt", c.Method, c.Data, content);
    entry.Flags = flags;
    if (!c.SizesKnown) entry = Streamed(entry);
    TempDir dir;
    WriteFileBytes(dir / "a.zip", ZipBuilder().Add(entry).Build());
    EXPECT_EQ(ExtractEntry(dir / "a.zip", dir / "out/f.txt", 0, 0), c.Expected);
    EXPECT_EQ(fs::exists(dir / "out/f.txt"), c.Expected == ResultOk);
  }
}

// The process's address space now (VmSize of /proc/self/status).
std::uint64_t AddressSpaceBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// Decodes with the address space held to 16 MiB more than the process has, so that the library's
// allocation of a 64 MiB dictionary or window fails, and exits with the result code. Run in a
// child process.
[[noreturn]] void DecodeShortOfMemory(std::uint16_t method, std::uint16_t flags,
                                      const Bytes& data) {
  DecodeRun run(false);
  EntryData entry;
  entry.CompressedSize = entry.UncompressedSize = UnknownSize;
  entry.Flags = flags;
  rlimit limit{};
  ::getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = AddressSpaceBytes() + (16u << 20);
  ::setrlimit(RLIMIT_AS, &limit);
  // The output is only counted: nothing of ours allocates while the library runs.
  const DecodeOutcome outcome = run.Decode(ArchiveSource::FromMemory(data), entry, {}, method);
  std::_Exit(outcome.Result);
}

// Memory that runs out inside a library is a read error, as everywhere in the engine.
TEST(LibraryAllocationFailure, IsAReadError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs an address space without limit";
#endif
  const Bytes content = ToolSource("text.txt");
  LzmaSample lzma = PythonLzmaText();
  lzma.Data[5] = lzma.Data[6] = lzma.Data[7] = 0;
  lzma.Data[8] = 0x04;  // 64 MiB
  struct Case {
    const char* What;
    std::uint16_t Method;
    Bytes Data;
  };
  const Case cases[] = {
      {"xz dictionary 64 MiB", Method::Xz, XzStreamWithDictionary(content, 28)},
      {"zstd window 64 MiB", Method::Zstd, ZstdFrameWithWindowLog(content, 26)},
      {"LZMA dictionary 64 MiB", Method::Lzma, lzma.Data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::uint16_t flags = c.Method == Method::Lzma ? FlagLzmaEndMarker : 0;
    DecoderInput input;  // with memory enough
    input.Data = c.Data;
    input.CompressedSize = input.UncompressedSize = UnknownSize;
    input.EntryFlags = flags;
    ASSERT_EQ(RunDecoder(input, c.Method).Result, ResultOk);
    EXPECT_EXIT(DecodeShortOfMemory(c.Method, flags, c.Data),
                testing::ExitedWithCode(ResultReadError), "");
  }
}

int PumpCount = 0;
bool CountPump() {
  ++PumpCount;
  return true;
}

// The user interface gets its turn during a long entry, between the library's calls.
TEST(LibraryStream, PumpsTheMessagesDuringALongEntry) {
  const StreamCase& bzip2 = LargeStreams[std::size(LargeStreams) - 1];
  ASSERT_EQ(bzip2.Method, Method::Bzip2);
  TempDir dir;
  WriteFileBytes(dir / "a.zip", ZipBuilder()
                                    .Add(LibraryEntry("large.bin", bzip2.Method, ToolStream(bzip2),
                                                      LargeContent()))
                                    .Build());
  PumpCount = 0;
  platform::SetMessagePumpHook(&CountPump);
  const ResultCode result = ExtractEntry(dir / "a.zip", dir / "large.bin", 0, 0);
  platform::SetMessagePumpHook(nullptr);
  EXPECT_EQ(result, ResultOk);
  // Once before the entry, and again every 20 ms of the 4 MB's decoding.
  EXPECT_GE(PumpCount, 3);
}

// The window budget (WindowBudget.h): the decoders of the library methods reserve the window
// that their entry's stream declares before the library allocates it, and give it back when they
// end.

constexpr std::uint64_t MiB = 1 << 20;

Bytes NamedStream(const char* name) {
  return ReadFileBytes(ToolDataFile(std::string("streams/") + name));
}

const Bytes& Text() {
  static const Bytes text = ToolSource("text.txt");
  return text;
}

// The window of a stream whose library is given no more than the entry's content.
constexpr std::uint64_t ContentSize = UINT64_MAX;

// The data and content are made when the test runs, from the tool data made before the tests.
struct BudgetCase {
  const char* What;
  std::uint16_t Method;
  Bytes (*Data)();
  const Bytes& (*Content)();
  bool SizesKnown;
  std::uint64_t Window;  // what the stream declares, or ContentSize
  ResultCode Expected;
};

void PrintTo(const BudgetCase& c, std::ostream* out) {
  *out << c.What;
}

DecoderInput BudgetInput(const BudgetCase& c) {
  DecoderInput input;
  input.Data = c.Data();
  input.CompressedSize = c.SizesKnown ? -1 : UnknownSize;
  input.UncompressedSize =
      c.SizesKnown ? static_cast<std::int32_t>(c.Content().size()) : UnknownSize;
  input.EntryFlags = c.Method == Method::Lzma ? FlagLzmaEndMarker : 0;
  return input;
}

std::uint64_t WindowOf(const BudgetCase& c) {
  return c.Window == ContentSize ? c.Content().size() : c.Window;
}

// Held at most this much above the window: the library's tables beside it, a block of input.
constexpr std::uint64_t TablesAtMost = 1 * MiB;

const BudgetCase BudgetCases[] = {
    {"LZMA dictionary of the header", Method::Lzma, [] { return PythonLzmaText().Data; }, Text,
     false, 8 * MiB, ResultOk},
    {"LZMA dictionary cut to the known size", Method::Lzma, [] { return PythonLzmaText().Data; },
     Text, true, ContentSize, ResultOk},
    {"xz dictionary 8 MiB", Method::Xz, [] { return NamedStream("xz-crc64.xz"); }, LargeContent,
     false, 8 * MiB, ResultOk},
    {"xz blocks with dictionaries of 1 MiB", Method::Xz,
     [] { return NamedStream("xz-blocks-crc32.xz"); }, LargeContent, false, 1 * MiB, ResultOk},
    {"xz dictionary 128 MiB", Method::Xz, [] { return XzStreamWithDictionary(Text(), 30); }, Text,
     false, 128 * MiB, ResultOk},
    {"xz dictionary 192 MiB refused unreserved", Method::Xz,
     [] { return XzStreamWithDictionary(Text(), 31); }, Text, false, 0, ResultNotSupported},
    {"zstd window 64 MiB", Method::Zstd, [] { return NamedStream("zstd-long26.zst"); },
     LargeContent, false, 64 * MiB, ResultOk},
    {"zstd window 2 MiB with the content size", Method::Zstd,
     [] { return NamedStream("zstd-size.zst"); }, LargeContent, true, 2 * MiB, ResultOk},
    {"zstd single segment: the window is the content", Method::Zstd,
     [] {
       return ToolOutput("zstd -q -3 -c --stream-size=" + std::to_string(Text().size()), Text());
     },
     Text, false, ContentSize, ResultOk},
    {"zstd window 256 MiB refused unreserved", Method::Zstd,
     [] { return ZstdFrameWithWindowLog(Text(), 28); }, Text, false, 0, ResultNotSupported},
};

const BudgetCase& BudgetCaseNamed(std::string_view what) {
  for (const BudgetCase& c : BudgetCases) {
    if (c.What == what) return c;
  }
  throw std::logic_error("no such case");
}

class BudgetedDecoder : public testing::TestWithParam<BudgetCase> {};

// Decoded under a budget far larger than any window: the same bytes, the declared window held
// while the decoder ran and given back at its end. A stream the library refuses reserves nothing.
TEST_P(BudgetedDecoder, ReservesTheDeclaredWindowAndDecodesTheSameBytes) {
  const BudgetCase& c = GetParam();
  WindowBudget budget(1024 * MiB);
  const BudgetScope scope(&budget);
  const DecoderOutcome outcome = RunDecoder(BudgetInput(c), c.Method);
  ASSERT_EQ(outcome.Result, c.Expected);
  if (c.Expected == ResultOk) {
    EXPECT_TRUE(outcome.Output == c.Content());
    EXPECT_GE(budget.Peak(), WindowOf(c));
    EXPECT_LT(budget.Peak(), WindowOf(c) + TablesAtMost);
  } else {
    EXPECT_EQ(budget.Peak(), 0u);
  }
  EXPECT_EQ(budget.Reserved(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, BudgetedDecoder, testing::ValuesIn(BudgetCases),
                         [](const auto& info) { return CamelCaseName(info.param.What); });

// zstd frames one after another: each frame's header is read before libzstd is given it, also
// where the header is split between two input blocks, and the reservation grows to the largest
// window without holding the smaller one beside it.
TEST(BudgetedDecoder, ZstdReservesTheWindowOfEveryFrame) {
  const Bytes first = ToolSource("text.txt");
  const Bytes second = ToolSource("mixed.bin");
  const Bytes small = ZstdFrameWithWindowLog(first, 22);   // 4 MiB
  const Bytes large = ZstdFrameWithWindowLog(second, 25);  // 32 MiB
  const Bytes content = Concat({first, second});
  for (const std::size_t split : {1, 2, 4, 5, 6, 9, 13}) {
    // The skippable frame puts the second frame's header split bytes before the block's end.
    const std::size_t blockEnd = (small.size() / InputBlockSize + 2) * InputBlockSize;
    const Bytes padding(blockEnd - split - small.size() - 8, 0xAB);
    const Bytes data = Concat({small, SkippableFrame(padding), large});
    for (const bool readAhead : {false, true}) {
      SCOPED_TRACE(testing::Message() << "split " << split << (readAhead ? ", read-ahead" : ""));
      WindowBudget budget(1024 * MiB);
      const BudgetScope scope(&budget);
      DecoderInput input;
      input.Data = data;
      input.UncompressedSize = static_cast<std::int32_t>(content.size());
      input.ReadAhead = readAhead;
      const DecoderOutcome outcome = RunDecoder(input, Method::Zstd);
      ASSERT_EQ(outcome.Result, ResultOk);
      EXPECT_TRUE(outcome.Output == content);
      EXPECT_EQ(ConsumedBits(*outcome.State), static_cast<std::int64_t>(data.size()) * 8);
      EXPECT_GE(budget.Peak(), 32 * MiB);
      EXPECT_LT(budget.Peak(), 32 * MiB + TablesAtMost);
      EXPECT_EQ(budget.Reserved(), 0u);
    }
  }
}

// Waits (up to a bound far beyond what it takes) until waiters decoders wait for the budget.
void AwaitWaiters(const WindowBudget& budget, std::size_t waiters) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (budget.Waiting() != waiters && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  ASSERT_EQ(budget.Waiting(), waiters);
}

// A decoder whose window does not fit beside what others hold waits, before anything of the
// entry is written; when the others give theirs back it decodes the entry (a window larger than
// the whole budget alone), and when the budget is abandoned instead it ends the entry as stopped,
// without output.
TEST(BudgetedDecoder, WaitsForRoomAndStopsWhenTheBudgetIsAbandoned) {
  for (const char* what :
       {"LZMA dictionary of the header", "xz dictionary 8 MiB", "zstd window 64 MiB"}) {
    const BudgetCase* const c = &BudgetCaseNamed(what);
    for (const bool abandon : {false, true}) {
      SCOPED_TRACE(testing::Message() << c->What << (abandon ? ", abandoned" : ""));
      WindowBudget budget(16 * MiB);
      ASSERT_TRUE(budget.Reserve(10 * MiB));
      std::optional<DecoderOutcome> outcome;
      std::atomic<bool> done = false;
      std::thread decoder([&] {
        const BudgetScope scope(&budget);
        outcome = RunDecoder(BudgetInput(*c), c->Method);
        done = true;
      });
      AwaitWaiters(budget, 1);
      EXPECT_FALSE(done);
      if (abandon) {
        budget.Abandon();
      } else {
        budget.Release(10 * MiB);
      }
      decoder.join();
      ASSERT_TRUE(outcome.has_value());
      if (abandon) {
        EXPECT_EQ(outcome->Result, ResultWriteError);
        EXPECT_TRUE(outcome->State->Cancelled);
        EXPECT_TRUE(outcome->Output.empty());
        EXPECT_EQ(budget.Reserved(), 10 * MiB);  // only what the test holds
      } else {
        EXPECT_EQ(outcome->Result, ResultOk);
        EXPECT_TRUE(outcome->Output == c->Content());
        EXPECT_GE(budget.Peak(), WindowOf(*c));
        EXPECT_EQ(budget.Reserved(), 0u);
      }
    }
  }
}

// Through the driver: the entry whose decoder meets an abandoned budget fails as stopped and
// leaves no file; a stored entry, which reserves nothing, still extracts.
TEST(BudgetedDecoder, AnAbandonedBudgetStopsTheEntry) {
  for (const char* what : {"LZMA dictionary of the header", "xz dictionary 128 MiB",
                           "zstd single segment: the window is the content"}) {
    const BudgetCase& c = BudgetCaseNamed(what);
    SCOPED_TRACE(c.What);
    ZipEntrySpec entry = LibraryEntry("f.txt", c.Method, c.Data(), c.Content());
    entry.Flags = BudgetInput(c).EntryFlags;
    TempDir dir;
    WriteFileBytes(dir / "a.zip",
                   ZipBuilder().Add(entry).Add(StoredEntry("next.txt", ToBytes("next"))).Build());
    WindowBudget budget(1024 * MiB);
    budget.Abandon();
    const BudgetScope scope(&budget);
    MemoryLineList log;
    BatchOptions onThisThread;  // whose budget the decoder reserves from
    onThisThread.Workers = 1;
    EXPECT_EQ(ExtractArchive(dir / "a.zip", dir / "out", log, {}, nullptr, onThisThread),
              ResultWriteError);
    EXPECT_FALSE(fs::exists(dir / "out/f.txt"));
    EXPECT_EQ(ReadFileBytes(dir / "out/next.txt"), ToBytes("next"));
    ASSERT_EQ(log.Reasons.size(), 1u);
    EXPECT_EQ(log.Reasons[0].Reason.Kind, FailureKind::Stopped);
  }
}

}  // namespace
