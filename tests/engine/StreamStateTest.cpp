#include "archive/unzip/StreamState.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "archive/unzip/input/ArchiveInput.h"
#include "platform/Clock.h"
#include "platform/MessagePump.h"
#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

// A stream state reading an archive file whose bytes are i mod 251, so every position is known;
// the input is read block by block straight from the file, or through the read-ahead.
class StreamStateTest : public testing::TestWithParam<bool> {
 protected:
  void OpenArchive(std::size_t archiveSize, std::int32_t compressedSize) {
    Bytes archive(archiveSize);
    for (std::size_t i = 0; i < archive.size(); ++i)
      archive[i] = ByteAt(i);
    WriteFileBytes(Dir / "archive", archive);
    State = std::make_unique<StreamState>();
    State->ArchiveFile = platform::OpenReadOnly(Dir / "archive");
    State->CompressedSize = compressedSize;
    State->Bits.LastValidIndex = -1;
    if (GetParam()) {
      ReadAhead = std::make_unique<std::uint8_t[]>(ReadAheadSize);
      State->ReadAhead.Buffer = ReadAhead.get();
    }
    BeginArchiveInput(*State, 0, 0);
    StartEntryData(*State, 0);
  }
  void TearDown() override {
    if (State) platform::CloseFile(State->ArchiveFile);
  }
  static std::uint8_t ByteAt(std::size_t i) { return static_cast<std::uint8_t>(i % 251); }

  TempDir Dir;
  std::unique_ptr<StreamState> State;
  std::unique_ptr<std::uint8_t[]> ReadAhead;
};

INSTANTIATE_TEST_SUITE_P(Input, StreamStateTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "ThroughReadAhead" : "BlockByBlock";
                         });

TEST_P(StreamStateTest, InputBeyondTheEntryIsReadUntilTwoBytesPastItsSize) {
  OpenArchive(5000 + 1144, 5000);
  std::vector<std::int32_t> bytesRead;
  for (int refill = 0; refill < 3; ++refill) {
    FillInputBuffer(*State);
    EXPECT_FALSE(State->InputExhausted);
    EXPECT_EQ(State->Bits.LastValidIndex, InputBlockSize - 1);
    bytesRead.push_back(State->BytesRead);
  }
  EXPECT_EQ(bytesRead, (std::vector<std::int32_t>{2048, 4096, 6144}));
  // Bytes 5000 to 6143 of the data region are whatever follows the entry.
  EXPECT_EQ(State->Bits.InputBuffer[5000 - 4096], ByteAt(5000));
  EXPECT_EQ(State->Bits.InputBuffer[2047], ByteAt(6143));

  // 5000 + 2 < 6144: exhausted by size, nothing read, the old buffer pretended full.
  FillInputBuffer(*State);
  EXPECT_TRUE(State->InputExhausted);
  EXPECT_EQ(State->BytesRead, 6144);
  EXPECT_EQ(State->Bits.LastValidIndex, 2047);
  EXPECT_EQ(State->Bits.InputIndex, 0);
  EXPECT_EQ(State->Bits.InputBuffer[2047], ByteAt(6143));
}

TEST_P(StreamStateTest, ReadingExactlyTwoBytesPastTheSizeStillRefills) {
  OpenArchive(8192, 4094);
  FillInputBuffer(*State);
  FillInputBuffer(*State);
  EXPECT_EQ(State->BytesRead, 4096);  // equals 4094 + 2
  FillInputBuffer(*State);
  EXPECT_FALSE(State->InputExhausted);
  EXPECT_EQ(State->BytesRead, 6144);
  EXPECT_EQ(State->Bits.InputBuffer[0], ByteAt(4096));
}

TEST_P(StreamStateTest, ShortRefillIsNormalAndEndOfFileExhausts) {
  OpenArchive(2048 + 100, UnknownSize);
  FillInputBuffer(*State);
  FillInputBuffer(*State);  // 100 bytes: a normal, short refill
  EXPECT_FALSE(State->InputExhausted);
  EXPECT_EQ(State->Bits.LastValidIndex, 99);
  EXPECT_EQ(State->BytesRead, 2148);

  FillInputBuffer(*State);  // end of file: 2048 pretended bytes, the old ones kept
  EXPECT_TRUE(State->InputExhausted);
  EXPECT_EQ(State->BytesRead, 2148 + 2048);
  EXPECT_EQ(State->Bits.LastValidIndex, 2047);
  EXPECT_EQ(State->Bits.InputBuffer[0], ByteAt(2048));
  EXPECT_EQ(State->Bits.InputBuffer[100], ByteAt(100));  // left from the first block
}

TEST_P(StreamStateTest, NeedBitsReadsOnlyTheBytesItNeeds) {
  OpenArchive(4096, 4096);
  NeedBits(*State, 16);
  EXPECT_EQ(State->Bits.BitCount, 16);
  EXPECT_EQ(State->Bits.BitBuffer, 0x0100u);  // bytes 0 and 1, the first in the low bits
  DumpBits(*State, 1);
  EXPECT_EQ(State->Bits.BitCount, 15);
  NeedBits(*State, 15);  // already there: nothing read
  EXPECT_EQ(State->Bits.InputIndex, 2);
  NeedBits(*State, 16);  // one byte more
  EXPECT_EQ(State->Bits.InputIndex, 3);
  EXPECT_EQ(State->Bits.BitCount, 23);
  EXPECT_EQ(State->Bits.BitBuffer, (0x0100u >> 1) | (2u << 15));

  std::uint8_t byte = 0;
  ReadByte(*State, byte);  // takes the next input byte, ignoring the bit accumulator
  EXPECT_EQ(byte, 3);
}

TEST(StreamStateFlush, WritesAndFoldsTheCrc) {
  TempDir dir;
  auto window = std::make_unique<std::uint8_t[]>(WindowSize);
  for (std::uint32_t i = 0; i < WindowSize; ++i)
    window[i] = static_cast<std::uint8_t>(i * 7);
  StreamState state{};
  state.Window = window.get();
  int error = 0;
  state.OutputFile = platform::CreateOrTruncate(dir / "out", error);
  state.RunningCrc = 0xFFFFFFFF;
  BeginOutput(state);

  EXPECT_TRUE(FlushWindow(state, 0));
  EXPECT_EQ(state.RunningCrc, 0xFFFFFFFFu);
  EXPECT_TRUE(FlushWindow(state, WindowSize));
  platform::CloseFile(state.OutputFile);
  const Bytes written = ReadFileBytes(dir / "out");
  ASSERT_EQ(written.size(), WindowSize);
  EXPECT_EQ(~state.RunningCrc, Crc32Of(written));
}

TEST(StreamStateFlush, FailingWriteReturnsFalseButStillFoldsTheCrc) {
  auto window = std::make_unique<std::uint8_t[]>(WindowSize);
  window[0] = 'x';
  StreamState state{};
  state.Window = window.get();
  state.OutputFile = ::open("/dev/full", O_WRONLY);  // every write fails: no space left
  ASSERT_NE(state.OutputFile, platform::NoFile);
  state.RunningCrc = 0xFFFFFFFF;
  BeginOutput(state);
  EXPECT_FALSE(FlushWindow(state, 1));
  EXPECT_EQ(~state.RunningCrc, Crc32Of(ToBytes("x")));
  platform::CloseFile(state.OutputFile);
}

TEST(StreamStateFlush, OutputBeyondTheLimitFailsAsAnOverrun) {
  TempDir dir;
  auto window = std::make_unique<std::uint8_t[]>(WindowSize);
  StreamState state{};
  state.Window = window.get();
  int error = 0;
  state.OutputFile = platform::CreateOrTruncate(dir / "out", error);
  BeginOutput(state, 1000);
  EXPECT_TRUE(FlushWindow(state, 600));
  EXPECT_TRUE(FlushWindow(state, 400));  // exactly the limit
  EXPECT_FALSE(state.WriteBehind.Overrun);
  EXPECT_FALSE(FlushWindow(state, 1));
  EXPECT_TRUE(state.WriteBehind.Overrun);
  EXPECT_FALSE(FinishOutput(state));
  platform::CloseFile(state.OutputFile);
  EXPECT_EQ(ReadFileBytes(dir / "out").size(), 1000u);
}

int PumpCalls = 0;

TEST(StreamStatePump, RecordsTheTickAndRunsTheHook) {
  StreamState state{};
  platform::SetMessagePumpHook([] {
    ++PumpCalls;
    return true;
  });
  platform::SetTickSource([]() -> std::uint32_t { return 0; });
  PumpMessages(state);
  EXPECT_EQ(state.LastPumpTick, 1u);  // 0 would mean never pumped
  platform::SetTickSource([]() -> std::uint32_t { return 777; });
  PumpMessages(state);
  EXPECT_EQ(state.LastPumpTick, 777u);
  EXPECT_EQ(PumpCalls, 2);
  platform::SetTickSource(nullptr);
  platform::SetMessagePumpHook(nullptr);
}

// Only a hook that let the user interface act counts as run: one that found it was not yet time
// ran nothing that could have changed the archive, so the batch need not look at it again.
bool HookActs = false;

TEST(StreamStatePump, CountsTheRunsOfAHookThatActed) {
  StreamState state{};
  platform::SetMessagePumpHook([] { return HookActs; });
  const std::uint64_t before = platform::MessagePumpHookRuns();
  HookActs = false;
  PumpMessages(state);
  PumpMessages(state);
  EXPECT_EQ(platform::MessagePumpHookRuns(), before);
  HookActs = true;
  PumpMessages(state);
  EXPECT_EQ(platform::MessagePumpHookRuns(), before + 1);
  platform::SetMessagePumpHook(nullptr);
}

}  // namespace
