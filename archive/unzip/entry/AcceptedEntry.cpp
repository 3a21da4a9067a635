#include "archive/unzip/entry/AcceptedEntry.h"

#include <algorithm>
#include <span>
#include <vector>

#include "archive/ByteOrder.h"
#include "archive/failure/FailureNote.h"
#include "archive/unzip/decoders/MethodTable.h"
#include "archive/unzip/input/ArchiveInput.h"

namespace archive {

namespace {

bool SizesDeferred(const LocalEntry& entry) {
  return (entry.Flags & FlagDataDescriptor) && entry.CompressedSize == 0;
}

// Reads and checks the local header, name and extra field through the read-ahead, which then
// holds the entry's first data too; ResultFormatError when it cannot be reached, read in full or
// has the wrong signature.
ResultCode ReadLocalHeader(StreamState& state, const ArchiveSource& source,
                           std::int64_t headerOffset, std::uint64_t directoryPackedSize,
                           LocalEntry& entry) {
  // Worth reading at once: the header, a name and extra field of usual length, and the data as
  // long as the central directory says it is.
  constexpr std::int64_t UsualNameAndExtra = 512;
  BeginEntryInput(state, source, headerOffset,
                  LocalHeader::Size + UsualNameAndExtra +
                      static_cast<std::int64_t>(std::min<std::uint64_t>(
                          directoryPackedSize, std::numeric_limits<std::int32_t>::max())) +
                      2 * InputBlockSize);
  std::uint8_t header[LocalHeader::Size];
  if (ReadArchive(state, header, LocalHeader::Size) != LocalHeader::Size ||
      ReadU32(header) != LocalHeaderSignature) {
    return ResultFormatError;
  }
  const std::uint16_t nameLength = ReadU16(header + LocalHeader::NameLength);
  const std::uint16_t extraLength = ReadU16(header + LocalHeader::ExtraLength);
  entry.DataOffset = headerOffset + LocalHeader::Size + nameLength + extraLength;
  entry.DosDateTime = ReadU32(header + LocalHeader::DosDateTime);
  entry.Method = ReadU16(header + LocalHeader::Method);
  entry.Flags = ReadU16(header + LocalHeader::Flags);
  entry.Crc = ReadU32(header + LocalHeader::Crc);
  std::uint64_t compressed = ReadU32(header + LocalHeader::CompressedSize);
  std::uint64_t uncompressed = ReadU32(header + LocalHeader::UncompressedSize);
  if (extraLength > 0) {
    // The name is read along with the extra field behind it; the central record's name counts.
    std::vector<std::uint8_t> nameAndExtra(nameLength + extraLength);
    const auto wanted = static_cast<std::int32_t>(nameAndExtra.size());
    if (ReadArchive(state, nameAndExtra.data(), wanted) == wanted) {
      const std::span<const std::uint8_t> extra(nameAndExtra.data() + nameLength, extraLength);
      ReadZip64Values(extra, {&uncompressed, &compressed});
      std::span<const std::uint8_t> zip64;
      entry.Zip64 = FindExtraBlock(extra, ExtraId::Zip64, zip64) == ExtraLookup::Found;
      entry.Time = ModificationTime(extra);
      entry.Aes = ReadAesExtraField(extra, entry.AesField);
    }
  }
  // Sizes beyond what a 64-bit offset can reach are lies; they count as the largest.
  constexpr std::uint64_t Largest = std::numeric_limits<std::int64_t>::max();
  entry.CompressedSize = static_cast<std::int64_t>(std::min(compressed, Largest));
  entry.UncompressedSize = static_cast<std::int64_t>(std::min(uncompressed, Largest));
  return ResultOk;
}

// The most output the entry may make: the size its local header declares or, where that defers
// the sizes, the size the central directory records, when the caller knows it.
std::int64_t DeclaredOutputSize(const LocalEntry& entry, const EntryBounds& bounds) {
  if (!SizesDeferred(entry)) return entry.UncompressedSize;
  return bounds.DirectoryUnpackedSize
             ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                   *bounds.DirectoryUnpackedSize, std::numeric_limits<std::int64_t>::max()))
             : NoOutputLimit;
}

// The compressed size the central directory records, as a 64-bit offset can hold it.
std::int64_t DirectoryPackedSize(const EntryBounds& bounds) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(
      bounds.DirectoryPackedSize, std::numeric_limits<std::int64_t>::max()));
}

// Whether a data descriptor of size bytes of stored data follows them at dataEnd: one with its
// signature that records that compressed size, or one without whose two sizes are both that size
// (of encrypted data, whose header makes it longer than its content, the compressed one). Its
// CRC-32 cannot be told before the data is read.
bool StoredDescriptorAt(StreamState& state, std::int64_t dataEnd, std::int64_t size,
                        bool encrypted) {
  std::uint8_t bytes[16];
  const std::int32_t got = ReadArchiveAt(state, bytes, sizeof bytes, dataEnd);
  const auto size32 = static_cast<std::uint64_t>(size);
  if (size32 > 0xFFFFFFFF) return false;
  if (got >= 16 && ReadU32(bytes) == DescriptorSignature) return ReadU32(bytes + 8) == size32;
  return got >= 12 && ReadU32(bytes + 4) == size32 && (encrypted || ReadU32(bytes + 8) == size32);
}

// The data of the method ends only where its size says (shrunk, reduced, imploded).
bool EndsOnlyByItsSize(std::uint16_t method) {
  const MethodRow* const row = FindMethod(method);
  return row && !row->MarksItsEnd;
}

// Sizes left to a data descriptor: flag bit 3 with a compressed size of 0. Entries whose data
// does not mark its own end (shrunk, reduced, imploded) then take the sizes the central directory
// records; stored data takes them where the descriptor stands right behind them, and otherwise
// runs up to the first descriptor of the bytes before it; deflated data finds its own end, and
// gets the marker.
void ApplyDeferredSizes(StreamState& state, LocalEntry& entry, const EntryBounds& bounds) {
  if (!SizesDeferred(entry)) return;
  const std::int64_t packed = DirectoryPackedSize(bounds);
  if (entry.Method == Method::Stored) {
    const bool directorySizeFits =
        !bounds.LocalHeaderOnly && StoredDescriptorAt(state, EndOf(entry.DataOffset, packed),
                                                      packed, (entry.Flags & FlagEncrypted) != 0);
    entry.CompressedSize = entry.UncompressedSize = directorySizeFits ? packed : UnknownSize;
  } else if (EndsOnlyByItsSize(entry.Method) && bounds.DirectoryUnpackedSize) {
    entry.UncompressedSize = DeclaredOutputSize(entry, bounds);
    entry.CompressedSize = packed;
  } else {
    entry.CompressedSize = UnknownSize;
    entry.UncompressedSize = UnknownSize;
  }
}

// Stored and shrunk data take all the bytes they declare, and encrypted data of a known size is
// framed by them: those are judged before anything is decoded. Other data ends itself, and only
// what it really takes counts.
bool TakesAllItDeclares(const LocalEntry& entry) {
  return entry.Method == Method::Stored || entry.Method == Method::Shrunk ||
         ((entry.Flags & FlagEncrypted) && entry.CompressedSize != UnknownSize);
}

// Judges the entry's header and declared data against the claims of the others: ResultOk, or
// ResultFormatError where they reach into claimed bytes.
ResultCode CheckClaims(const LocalEntry& entry, std::int64_t headerOffset,
                       const EntryBounds& bounds, ClaimCheck& claim) {
  if (!bounds.Claims) return ResultOk;
  const bool sizeKnown = entry.CompressedSize != UnknownSize;
  const std::int64_t declaredEnd = sizeKnown ? EndOf(entry.DataOffset, entry.CompressedSize)
                                             : std::numeric_limits<std::int64_t>::max();
  claim.Limit = bounds.Claims->FirstClaimed(headerOffset + 1, declaredEnd);
  if (claim.Limit < entry.DataOffset) return ResultFormatError;
  if (claim.Limit < declaredEnd || !sizeKnown) {
    if (TakesAllItDeclares(entry) && sizeKnown) return ResultFormatError;
    claim.AfterDecoding = true;
  }
  return ResultOk;
}

// Reads the local header and decides whether the entry can be decoded at all, opening its
// encryption with the archive's password where it is encrypted; on ResultOk the decode session
// is ready to start with what entry and run say.
ResultCode AcceptEntry(StreamState& state, const ArchiveSource& source, std::int64_t headerOffset,
                       const EntryBounds& bounds, ArchivePasswords* passwords, LocalEntry& entry,
                       EntryData& run, EncryptedEntry& encryption, ClaimCheck& claim) {
  if (ReadLocalHeader(state, source, headerOffset, bounds.DirectoryPackedSize, entry) != ResultOk) {
    NoteFailure(FailureKind::BadLocalHeader);
    return ResultFormatError;
  }
  if (!entry.Time) entry.Time = bounds.DirectoryTime;
  run.OutputLimit = DeclaredOutputSize(entry, bounds);
  // AES entries name their real method in block 0x9901; without the block there is nothing to
  // decode them with.
  const bool aes = entry.Method == Method::WinZipAes;
  if (aes) {
    if (entry.Aes != AesExtraResult::Found) {
      NoteFailure(FailureKind::AesFieldMissing);
      return ResultNotSupported;
    }
    entry.Method = entry.AesField.Method;
  }
  // The data's size for the decryption, before the deferred sizes turn into the marker.
  const std::int64_t encryptedSize = !SizesDeferred(entry)          ? entry.CompressedSize
                                     : bounds.DirectoryUnpackedSize ? DirectoryPackedSize(bounds)
                                                                    : std::int64_t{UnknownSize};
  ApplyDeferredSizes(state, entry, bounds);
  if (CheckClaims(entry, headerOffset, bounds, claim) != ResultOk) {
    NoteFailure(FailureKind::OverlappingData);
    return ResultFormatError;
  }
  // The method is tested before the encryption flag.
  if (!IsSupportedMethod(entry.Method)) {
    NoteFailure(FailureReason{FailureKind::UnsupportedMethod, entry.Method});
    return ResultNotSupported;
  }
  // Strong encryption (flag bit 6) is another scheme, with certificates; not decrypted here.
  if ((entry.Flags & FlagEncrypted) && (!passwords || (entry.Flags & FlagStrongEncryption))) {
    NoteFailure((entry.Flags & FlagStrongEncryption) ? FailureKind::StrongEncryption
                                                     : FailureKind::NoPassword);
    return ResultEncrypted;
  }
  if (aes && !(entry.Flags & FlagEncrypted)) {
    NoteFailure(FailureKind::BadLocalHeader);
    return ResultFormatError;
  }
  run.DataOffset = entry.DataOffset;
  run.CompressedSize = entry.CompressedSize;
  run.UncompressedSize = entry.UncompressedSize;
  run.Flags = entry.Flags;
  run.Span = claim.Limit == std::numeric_limits<std::int64_t>::max()
                 ? claim.Limit
                 : claim.Limit - entry.DataOffset;
  if (!(entry.Flags & FlagEncrypted)) return ResultOk;
  const EncryptionFacts facts{entry.Flags, entry.Crc,      entry.DosDateTime,
                              aes,         entry.AesField, encryptedSize};
  return encryption.Open(state, facts, *passwords, run);
}

}  // namespace

ResultCode Accept(StreamState& state, const ArchiveSource& source, const EntryJob& job,
                  AcceptedEntry& accepted) {
  const ResultCode result =
      AcceptEntry(state, source, job.HeaderOffset, job.Bounds, job.Passwords, accepted.Entry,
                  accepted.Run, accepted.Encrypted, accepted.Claim);
  EntryExtent* const extent = job.Extent;
  const LocalEntry& entry = accepted.Entry;
  if (extent && entry.DataOffset > 0) {
    extent->Descriptor = (entry.Flags & FlagDataDescriptor) != 0;
    extent->Zip64 = entry.Zip64;
    if (entry.CompressedSize != UnknownSize) {
      extent->DataEnd = EndOf(entry.DataOffset, entry.CompressedSize);
      extent->DataSize = entry.CompressedSize;
    }
  }
  return result;
}

}  // namespace archive
