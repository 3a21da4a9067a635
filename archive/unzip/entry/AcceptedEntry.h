// What the entry extraction driver learns of an entry before it decodes it: the local header
// read and held against what the central directory says (ZIP64 sizes, the AES block and the
// method inside it, sizes left to a data descriptor, the bytes the other entries claim), the
// encryption opened with the archive's password, the decoding prepared.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "archive/ExtraField.h"
#include "archive/unzip.h"
#include "archive/unzip/DecodeSession.h"
#include "archive/unzip/encryption/EncryptedEntry.h"

namespace archive {

class ArchivePasswords;

// One entry's work as the driver takes it: where its header stands, what the directory says of
// it, the archive's password (null: none) and who learns where its data ended (null: nobody).
struct EntryJob {
  std::int64_t HeaderOffset;
  const EntryBounds& Bounds;
  ArchivePasswords* Passwords = nullptr;
  EntryExtent* Extent = nullptr;
};

// What the local header says about the entry.
struct LocalEntry {
  std::int64_t DataOffset;
  std::uint32_t DosDateTime;
  std::uint16_t Method;
  std::uint16_t Flags;
  std::int64_t CompressedSize;    // from the ZIP64 block where the header's field says so
  std::int64_t UncompressedSize;  // likewise
  std::uint32_t Crc;
  bool Zip64 = false;                           // the extra field holds a ZIP64 block
  std::optional<ExactTime> Time;                // from the extra field, where it has one
  AesExtraResult Aes = AesExtraResult::Absent;  // block 0x9901 of an AES-encrypted entry
  AesExtraField AesField{};
};

// How an entry's bytes stand to what the other entries and the directory claim.
struct ClaimCheck {
  // The first claimed byte behind the entry's header, or behind the part of its data that it
  // declares; the entry's input stops a little behind it.
  std::int64_t Limit = std::numeric_limits<std::int64_t>::max();
  // The data is declared to reach past Limit, or its size is not known: where the stream really
  // ended decides.
  bool AfterDecoding = false;
};

// What extraction learns of an entry before it decodes it: its local header read and accepted,
// its decoding prepared.
struct AcceptedEntry {
  LocalEntry Entry{};
  EntryData Run;
  EncryptedEntry Encrypted;
  ClaimCheck Claim;

  EncryptedEntry* Encryption() { return Entry.Flags & FlagEncrypted ? &Encrypted : nullptr; }
};

// offset + size, or the largest offset where that would be beyond it.
inline std::int64_t EndOf(std::int64_t offset, std::int64_t size) {
  return size > std::numeric_limits<std::int64_t>::max() - offset
             ? std::numeric_limits<std::int64_t>::max()
             : offset + size;
}

// Reads the entry's local header from the source and accepts it; the job's extent, when given,
// learns where the entry's data ends when its size is known.
ResultCode Accept(StreamState& state, const ArchiveSource& source, const EntryJob& job,
                  AcceptedEntry& accepted);

}  // namespace archive
