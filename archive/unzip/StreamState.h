// The state that the entry extraction driver and the decoders share while one entry is being
// extracted, and the small operations on it: a 2048-byte input buffer refilled from the
// archive, a 32-bit bit accumulator handing out the stream lowest bit first, the 32 KB output
// window written out in blocks, the running CRC-32 and the message pump.
//
// The driver owns the one instance of the process; decoders take it by reference, so a test can
// run a decoder on an instance of its own.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "archive/packdefs.h"
#include "archive/source/ArchiveReader.h"
#include "archive/unzip/encryption/EntryCipher.h"
#include "platform/FileIo.h"

namespace archive {

inline constexpr std::int32_t InputBlockSize = 2048;  // bytes per refill of InputBuffer
inline constexpr std::uint32_t WindowSize = 0x8000;   // output window and decoder working area

// The compressed stream as the decoders read it: blocks of InputBlockSize bytes taken bytewise,
// through a 32-bit accumulator that hands the stream out lowest bit first.
//   - InputBuffer[0..LastValidIndex] holds the block last refilled; InputIndex is the next byte
//     to take, at most LastValidIndex + 1 (then the next take refills).
//   - BitBuffer holds BitCount bits of the stream, the next one in bit 0; the bits above them
//     are 0. The bytes they came from lie before InputIndex.
struct BitInputState {
  std::uint8_t InputBuffer[InputBlockSize];  // compressed input read from the archive
  std::int16_t InputIndex;                   // next byte to take from InputBuffer
  std::int32_t LastValidIndex;               // last valid byte of InputBuffer; -1 when empty
  std::uint32_t BitBuffer;                   // bit accumulator
  std::uint8_t BitCount;                     // number of valid bits in BitBuffer
};

// The read-ahead beneath InputBuffer: the archive is read in large pieces and the input blocks
// are copied out of them (ArchiveInput.h). Offsets count from the first byte of the entry's data.
//   - Buffer[0..Fill) holds the archive's bytes from offset Start on; Pos <= Fill is the next to
//     hand out. FilePosition is where the next read of the source starts: Start + Fill once the
//     entry's data has begun.
//   - BlockInBuffer: InputBuffer is Buffer[Pos - LastValidIndex - 1 .. Pos), so that fast paths
//     can read on from the read-ahead itself.
struct ReadAheadState {
  std::uint8_t* Buffer;       // ReadAheadSize bytes; null reads every block from the source
  std::uint32_t Fill;         // bytes of Buffer that hold archive data
  std::uint32_t Pos;          // the next of them to hand out
  std::int64_t Start;         // offset of Buffer[0]
  std::int64_t Budget;        // bytes still worth reading ahead for this entry
  std::int64_t FilePosition;  // where in the archive the next read starts
  bool AtEnd;                 // the last read stopped at the end of the archive
  bool BlockInBuffer;         // InputBuffer is a copy of the block just before Pos
  std::uint64_t Contents;     // ArchiveSource::Contents of the source the bytes came from
};

// Decryption beneath the read-ahead (EntryCipher.h): the archive's bytes from Begin up to End are
// an encrypted entry's data. Every read of the archive decrypts those of them it brings in, each
// once and in order:
//   - Next is the first of them not decrypted yet (Begin <= Next <= End);
//   - a read that would bring in some of them again, before Next, fails: it would hand them out
//     encrypted.
struct DecryptionState {
  EntryCipher* Cipher;  // null while there is nothing to decrypt
  std::int64_t Begin;
  std::int64_t End;
  std::int64_t Next;
};

// The write-behind beneath FlushOutput: small pieces of output are gathered in Buffer and
// written in large ones.
//   - Written counts every byte flushed, written out or waiting in Buffer[0..Fill); it never
//     passes Limit: a flush that would is refused and sets Overrun.
//   - Failed is set by the first failed write (or the overrun) and stays set: every later flush
//     fails, and nothing more is written.
struct WriteBehindState {
  std::uint8_t* Buffer;  // OutputBufferSize bytes; null writes every piece at once
  std::uint32_t Fill;    // bytes waiting in Buffer
  bool Failed;           // a write failed, or the output passed Limit
  std::int64_t Written;  // bytes flushed so far
  std::int64_t Limit;    // the most the entry may produce (its declared size, when known)
  bool Overrun;          // the output would have passed Limit: the entry lied about its size
  int Error;             // errno of the first failed write; 0 when none failed or it is unknown
};

struct StreamState {
  // Entry: what the local header says
  std::int64_t CompressedSize;    // from the local header (or ZIP64 block), or UnknownSize
  std::int64_t UncompressedSize;  // likewise
  std::uint16_t EntryFlags;       // general purpose flags of the local header

  // Input: the entry's compressed bytes, read from ArchiveFile, else through Reader, else
  // from ArchiveMemory
  platform::FileHandle ArchiveFile;             // open read-only
  ArchiveReader* Reader;                        // an archive of several files, or a stream
  std::span<const std::uint8_t> ArchiveMemory;  // an archive held in memory
  std::int64_t DataStart;   // offset in the archive of the entry's first byte of data
  std::int64_t InputLimit;  // bytes of the archive from the entry's data on that count as its
                            // input: CompressedSize, or less where another entry's header or
                            // the central directory comes first (StartEntryData)
  std::int64_t BytesRead;   // bytes read for this entry, pretended ones included; 64 bits, so
                            // that the size rule holds up to the largest sizes
  bool InputExhausted;      // set when the entry's input has run out
  BitInputState Bits;
  ReadAheadState ReadAhead;
  DecryptionState Decryption;

  // Output: written to OutputFile or, without one, appended to OutputMemory (or, without
  // either, only counted)
  std::uint8_t* Window;                     // WindowSize bytes, not cleared between entries: a
                                            // decoder writes the zeros it reads where nothing
                                            // was written yet
  std::uint8_t* InflateArea;                // InflateAreaSize bytes lent to inflate: its window
                                            // and block tables; null: it allocates them
  std::uint16_t WindowPos;                  // next write position of the decoders that use it
  platform::FileHandle OutputFile;          // the file being written
  std::vector<std::uint8_t>* OutputMemory;  // collects the output where there is no file
  std::uint32_t RunningCrc;                 // CRC-32 register over every byte written
  WriteBehindState WriteBehind;

  // Message pump
  std::uint32_t LastPumpTick;  // tick count at the last PumpMessages; 0 until the first
  bool Cancelled;              // the run was stopped at a pump: the input counts as exhausted
                               // and every flush fails, so that the decoder ends at once
};

// MaskBits[k] = 2^k - 1: the decoders take a k-bit field as BitBuffer & MaskBits[k].
inline constexpr std::uint16_t MaskBits[17] = {0,   1,    3,    7,    15,   31,    63,    127,  255,
                                               511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};

// Refills InputBuffer with up to InputBlockSize bytes of the archive, going on past the entry's
// data into whatever follows. The input counts as exhausted, with a pretended full buffer of the
// bytes it already held, once more than InputLimit + 2 bytes have been read, and when the
// archive ends or a read fails. Pumps the messages on real refills (at most every
// PumpIntervalMs).
void FillInputBuffer(StreamState& state);

// Takes the next byte of InputBuffer, ignoring the bit accumulator.
inline void ReadByte(StreamState& state, std::uint8_t& byte) {
  if (state.Bits.InputIndex > state.Bits.LastValidIndex) FillInputBuffer(state);
  byte = state.Bits.InputBuffer[state.Bits.InputIndex++];
}

// Makes at least n bits (n at most 24) available in BitBuffer; leaves at most n + 7.
inline void NeedBits(StreamState& state, std::uint8_t n) {
  while (state.Bits.BitCount < n) {
    if (state.Bits.InputIndex > state.Bits.LastValidIndex) FillInputBuffer(state);
    state.Bits.BitBuffer |=
        static_cast<std::uint32_t>(state.Bits.InputBuffer[state.Bits.InputIndex++])
        << state.Bits.BitCount;
    state.Bits.BitCount = static_cast<std::uint8_t>(state.Bits.BitCount + 8);
  }
}

// Drops n bits (n at most BitCount).
inline void DumpBits(StreamState& state, std::uint8_t n) {
  state.Bits.BitBuffer >>= n;
  state.Bits.BitCount = static_cast<std::uint8_t>(state.Bits.BitCount - n);
}

// Restarts the bit input so that the next read refills InputBuffer at the archive position.
inline void ResetBitInput(StreamState& state) {
  state.Bits.InputIndex = 0;
  state.Bits.LastValidIndex = -1;
  state.Bits.BitBuffer = 0;
  state.Bits.BitCount = 0;
}

// Writes Window[0..n) to the output and folds the bytes into RunningCrc, also when the write
// fails. True when all n bytes were written.
bool FlushWindow(StreamState& state, std::uint32_t n);

// The same for n bytes of any buffer.
//
// Pieces below OutputDirectSize wait in the write-behind buffer until it is full; a failed write
// shows at the next flush or at FinishOutput. Since bytes flushed count as written, whatever
// happens to the entry afterwards, the driver settles the pending ones before it judges the entry:
// if their write fails, the entry fails with ResultWriteError, as it would have at their flush.
// The last piece of an entry (last), when nothing waits before it, is written at once whatever
// its size: there is nothing to gather it with.
inline constexpr std::uint32_t OutputBufferSize = 256 * 1024;
inline constexpr std::uint32_t OutputDirectSize = 32 * 1024;
bool FlushOutput(StreamState& state, const std::uint8_t* data, std::uint32_t n, bool last = false);

// Starts the output of an entry: nothing pending, no failure, nothing written. A flush that
// would take the output past limit bytes fails (WriteBehind.Overrun): a decoder that produces more
// than the entry declares is stopped there.
inline constexpr std::int64_t NoOutputLimit = INT64_MAX;
void BeginOutput(StreamState& state, std::int64_t limit = NoOutputLimit);

// Writes what is pending; false when this or an earlier write failed.
bool FinishOutput(StreamState& state);

// Folds n bytes into RunningCrc; a count of 0 or less changes nothing.
void UpdateCrc(StreamState& state, const std::uint8_t* data, std::int32_t n);

// Records the tick count in LastPumpTick (0 is stored as 1, since 0 means never pumped) and lets
// the user interface process its pending events through the platform's pump hook. Inside a run
// (RunObserver.h) it tells the run the bytes written so far, and cancels the entry (Cancelled)
// where the run is to stop.
void PumpMessages(StreamState& state);

// Records the tick count in LastPumpTick as PumpMessages does, without pumping.
void MarkPumped(StreamState& state);

// Ends the entry in progress: its input is exhausted, its output fails from now on.
void CancelEntry(StreamState& state);

// Pumps when PumpIntervalMs have passed since the last pump: for loops that go on for long
// without the refills or chunks that pump otherwise.
inline constexpr std::uint32_t PumpIntervalMs = 20;
void PumpMessagesIfDue(StreamState& state);

}  // namespace archive
