// Reading the archive beneath the input blocks. The decoders see the archive as blocks of 2048
// bytes (FillInputBuffer); underneath, the archive is read in pieces of up to ReadAheadSize
// bytes, as far as the entry's data reaches, and the blocks are copied out of them. Every read
// gives what one read of the file at that position would give: all bytes asked for, fewer only
// at the end of the file, or a read error.
#pragma once

#include <cstdint>
#include <limits>
#include <span>

#include "archive/unzip/StreamState.h"

namespace archive {

inline constexpr std::uint32_t ReadAheadSize = 256 * 1024;

// Starts reading the archive at offset (the entry's local header): with nothing buffered yet or,
// with keepBuffered, with what the read-ahead holds from offset on, whose bytes must still be
// the archive's. expected is how many bytes from there are likely to be read (it bounds the
// read-ahead).
void BeginArchiveInput(StreamState& state, std::int64_t offset, std::int64_t expected,
                       bool keepBuffered = false);

// Moves the input to the entry's data at dataOffset (skipping name and extra field, most often
// within the read-ahead) and counts offsets from there on. The entry's input is CompressedSize
// bytes, or span where that is less (the room up to the next entry's header or the central
// directory); it sets InputLimit and the read-ahead's reach.
void StartEntryData(StreamState& state, std::int64_t dataOffset,
                    std::int64_t span = std::numeric_limits<std::int64_t>::max());

// Moves the input to offset in the archive, behind bytes the entry's data has read: the next
// read starts there, from what the read-ahead holds where it holds it.
void PositionArchiveInput(StreamState& state, std::int64_t offset);

// Starts decrypting the archive's bytes from begin up to end with the cipher, those the
// read-ahead holds already included: an encrypted entry's data, behind its encryption header,
// which the input has just read.
void StartDecryption(StreamState& state, EntryCipher& cipher, std::int64_t begin, std::int64_t end);

// Ends the decryption: decrypts what is left of the data (the cipher must see all of it, as an
// authentication code covers all of it) and reads the trailer behind it as it lies there. False
// when that cannot be read.
bool FinishDecryption(StreamState& state, std::span<std::uint8_t> trailer);

// Ends the decryption where it stands, for an entry given up before its data was read.
void EndDecryption(StreamState& state);

// Reads up to count bytes at offset in the archive as they lie there (nothing decrypted), leaving
// the input alone: count, fewer at the end of the file, or -1 on a read error.
std::int32_t ReadArchiveAt(const StreamState& state, std::uint8_t* destination, std::int32_t count,
                           std::int64_t offset);

// Reads up to count bytes at the input position into destination: count, fewer at the end of
// the file, or -1 on a read error.
std::int32_t ReadArchive(StreamState& state, std::uint8_t* destination, std::int32_t count);

// The same read without the copy where the read-ahead holds the bytes: bytes then points at them
// there, valid until the next read of the archive; otherwise they are read into fallback, and
// bytes points at that.
std::int32_t ReadArchiveInPlace(StreamState& state, std::uint8_t* fallback, std::int32_t count,
                                const std::uint8_t*& bytes);

// Takes the next count bytes when the read-ahead holds them all, reading nothing: they follow
// those of the read just before. False, taking nothing, when it does not.
bool TakeBufferedArchive(StreamState& state, std::int32_t count);

// Reads the next input block into InputBuffer; returns its length, 0 at the end of the file or
// -1 on a read error. A block served from the read-ahead stays there as well (BlockInReadAhead).
std::int32_t ReadInputBlock(StreamState& state);

// Reads more of the archive into the read-ahead, first dropping the bytes before keep (an index
// into ReadAhead): at least needed bytes unless the file ends, more as far as the entry's data
// reaches. Returns the number of bytes added (fewer than needed only at the end of the file) or
// -1 on a read error.
std::int32_t ReplenishReadAhead(StreamState& state, std::uint32_t keep, std::uint32_t needed);

}  // namespace archive
