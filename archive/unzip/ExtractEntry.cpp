// The entry extraction driver: reads the local header, prepares the output, runs the decoder of
// the entry's method through a decode session, checks the CRC-32, sets the time stamp and gives
// the output its name, or removes it when the entry failed.
#include "archive/unzip/ExtractEntry.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/ByteOrder.h"
#include "archive/ExtraField.h"
#include "archive/RunObserver.h"
#include "archive/failure/FailureNote.h"
#include "archive/unzip.h"
#include "archive/unzip/ArchiveInput.h"
#include "archive/unzip/DecodeSession.h"
#include "archive/unzip/EncryptedEntry.h"
#include "archive/unzip/EntryWorker.h"
#include "archive/unzip/HeldArchive.h"
#include "archive/unzip/MethodTable.h"
#include "archive/unzip/OutputTree.h"
#include "archive/unzip/PendingOutput.h"
#include "archive/unzip/WorkingBuffers.h"
#include "platform/Clock.h"
#include "platform/Directory.h"
#include "platform/FileIo.h"
#include "platform/FileTime.h"
#include "platform/PathLimit.h"

namespace archive {

namespace {

StreamState TheStreamState{};
bool ExtractBusy = false;

// The process keeps one set of working buffers, so that an archive of many small entries does
// not allocate for each.
WorkingBuffers ProcessBuffers;

constexpr std::uint16_t DirectoryAttribute = 0x10;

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

// Where an entry goes: name below the tree, a directory when it ends in '/'.
struct OutputPlace {
  OutputTree& Tree;
  std::string Name;
  std::size_t PathLength;  // of the whole output path, held to the path limit
};

// The longest link target made as a symbolic link: the path limit.
constexpr std::int64_t LinkTargetLimit = platform::PathLimit;

bool IsDirectoryPath(const std::string& path) {
  return !path.empty() && path.back() == platform::PathSeparator;
}

bool SizesDeferred(const LocalEntry& entry) {
  return (entry.Flags & FlagDataDescriptor) && entry.CompressedSize == 0;
}

// offset + size, or the largest offset where that would be beyond it.
std::int64_t EndOf(std::int64_t offset, std::int64_t size) {
  return size > std::numeric_limits<std::int64_t>::max() - offset
             ? std::numeric_limits<std::int64_t>::max()
             : offset + size;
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

// The CRC-32 of the data descriptor at offset, read as it lies in the archive (behind encrypted
// data whose end only the stream told, the input has decrypted the bytes that follow it).
std::uint32_t DescriptorCrcAt(const StreamState& state, std::int64_t offset) {
  std::uint8_t bytes[8]{};
  ReadArchiveAt(state, bytes, sizeof bytes, offset);
  return ReadU32(bytes) == DescriptorSignature ? ReadU32(bytes + 4) : ReadU32(bytes);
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

// How an entry's bytes stand to what the other entries and the directory claim.
struct ClaimCheck {
  // The first claimed byte behind the entry's header, or behind the part of its data that it
  // declares; the entry's input stops a little behind it.
  std::int64_t Limit = std::numeric_limits<std::int64_t>::max();
  // The data is declared to reach past Limit, or its size is not known: where the stream really
  // ended decides.
  bool AfterDecoding = false;
};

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

// Where the entry's data ended as the decoder read it: stored data where its copy ended, other
// data behind the decoder's last bit (and, for AES, the authentication code behind it).
std::int64_t ReadEndOf(const StreamState& state, const LocalEntry& entry, const EntryData& run,
                       const DecodeOutcome& outcome, const EncryptedEntry* encryption) {
  const std::int64_t trailer = encryption && encryption->IsAes() ? AesAuthCodeSize : 0;
  if (entry.Method == Method::Stored) return run.DataOffset + state.CompressedSize + trailer;
  return run.DataOffset + (outcome.ConsumedBits + 7) / 8 + trailer;
}

// Notes why the decoder failed with result.
void NoteDecodeFailure(const StreamState& state, std::uint16_t method, ResultCode result) {
  if (state.WriteBehind.Overrun) {
    NoteFailure(FailureKind::MoreOutputThanDeclared);
  } else if (result == ResultWriteError) {
    NoteFailure(FailureReason{FailureKind::WriteFailed, 0, state.WriteBehind.Error, {}});
  } else if (result == ResultNotSupported) {
    NoteFailure(FailureReason{FailureKind::UnsupportedMethod, method});
  } else if (result == ResultReadError) {
    NoteFailure(FailureKind::DataCutShort);
  } else {
    NoteFailure(FailureKind::DamagedData);
  }
}

// Decodes into the sink and checks the CRC-32, against the data descriptor's where the entry has
// one, and an encrypted entry's authentication code where it has one. Data that took claimed
// bytes fails with ResultFormatError. extent, when given, learns where the data ended.
ResultCode DecodeAndCheck(StreamState& state, const LocalEntry& entry, const EntryData& run,
                          const OutputSink& sink, EncryptedEntry* encryption,
                          const ClaimCheck& claim, EntryExtent* extent) {
  StartDecoding(state, run, sink);
  const DecodeOutcome outcome = FinishDecoding(state, DecodeEntryData(state, entry.Method));
  state.OutputFile = platform::NoFile;  // it belongs to the pending output
  ResultCode result = outcome.Result;
  if (result != ResultOk) NoteDecodeFailure(state, entry.Method, result);
  // The data ends as declared where its size is known; else where the decoder found its end.
  const bool sizeKnown = entry.CompressedSize != UnknownSize;
  const std::int64_t readEnd =
      result == ResultOk ? ReadEndOf(state, entry, run, outcome, encryption) : -1;
  const std::int64_t dataEnd = sizeKnown ? EndOf(entry.DataOffset, entry.CompressedSize) : readEnd;
  if (extent) {
    extent->DataEnd = dataEnd;
    extent->DataSize = dataEnd - entry.DataOffset;
    extent->OutputSize = state.WriteBehind.Written;
  }
  const bool descriptor = entry.Flags & FlagDataDescriptor;
  // Encrypted data of unknown size ended where its stream did (the AES authentication code lies
  // behind it): nothing behind that is decrypted, and a descriptor there is read as it lies.
  if (encryption && !encryption->SizeKnown()) {
    const std::int64_t trailer = encryption->IsAes() ? AesAuthCodeSize : 0;
    encryption->EndAt(state, readEnd < 0 ? -1 : readEnd - trailer);
  }
  if (encryption && encryption->IsAes()) {
    // The authentication code decides; AE-1 has a CRC-32 besides, in a data descriptor behind
    // the code where the entry has one.
    const EncryptedEntry::Closing closing = encryption->Close(state, descriptor);
    if (result == ResultOk && !closing.Authentic) {
      NoteFailure(FailureKind::AuthenticationFailed);
      result = ResultCrcError;
    }
    if (result == ResultOk && encryption->ChecksCrc() &&
        closing.DescriptorCrc.value_or(entry.Crc) != outcome.Crc) {
      NoteFailure(FailureKind::CrcMismatchEncrypted);
      result = ResultCrcError;
    }
  } else {
    const FailureKind mismatch =
        encryption ? FailureKind::CrcMismatchEncrypted : FailureKind::CrcMismatch;
    if (result == ResultOk &&
        (descriptor ? ReadDescriptorCrc(state, entry.Method) : entry.Crc) != outcome.Crc) {
      NoteFailure(mismatch);
      result = ResultCrcError;
    }
    if (encryption && !encryption->Close(state, descriptor).Authentic && result == ResultOk) {
      NoteFailure(mismatch);
      result = ResultCrcError;
    }
  }
  // A stream that ran into what another entry or the directory claims lied about its end.
  if (claim.AfterDecoding && result == ResultOk && readEnd > claim.Limit) {
    NoteFailure(FailureKind::OverlappingData);
    result = ResultFormatError;
  }
  state.ArchiveFile = platform::NoFile;  // it belongs to the held archive
  state.Reader = nullptr;
  return result;
}

bool HasPermissions(std::uint32_t unixMode) {
  return (unixMode & 0777) != 0;
}

// The permission bits an output file is made with: those of an entry made on Unix, else the
// usual ones; the umask applies either way.
std::uint32_t OutputMode(std::uint32_t unixMode) {
  return HasPermissions(unixMode) ? unixMode & 0777 : 0666;
}

// Time and attributes of a checked output file, set on our own open file before it takes the
// entry's name (its permissions it got when it was made). The exact time of the extra field wins
// over the DOS stamp.
void FinishFile(PendingOutput& output, const LocalEntry& entry, std::uint16_t attributes) {
  if (entry.Time) {
    platform::SetLastWriteTimeUtc(output.File(), entry.Time->Seconds, entry.Time->Nanoseconds);
  } else {
    SetOutputTime(output.File(), entry.DosDateTime);
  }
  SetAttributes(output.File(), attributes);
}

// Gives the checked output its name, or, for a batch's worker (staged), hands it over to be
// named in the archive's order.
// A name that is free is taken at once: the worker's rename replaces nothing and can be taken
// back, and the batch's thread is spared it.
ResultCode Settle(std::unique_ptr<PendingOutput> output, StagedOutput* staged) {
  if (!staged) return output->Commit() ? ResultOk : ResultWriteError;
  if (!output->HoldDirectory()) return ResultWriteError;
  output->NameIfFree();
  staged->Output = std::move(output);
  return ResultOk;
}

// A symbolic link of an entry made on Unix, whose data is the link's target: made as a link when
// the target keeps inside the tree, else written as a file holding the target, as any other
// entry.
ResultCode ExtractLink(StreamState& state, const LocalEntry& entry, EntryData run,
                       EncryptedEntry* encryption, const ClaimCheck& claim, EntryExtent* extent,
                       const OutputPlace& place, platform::DirectoryHandle directory,
                       const std::string& leaf, std::span<const platform::FileIdentity> archive,
                       std::uint16_t attributes, StagedOutput* staged) {
  std::vector<std::uint8_t> bytes;
  const ResultCode result =
      DecodeAndCheck(state, entry, run, OutputSink::ToMemory(bytes), encryption, claim, extent);
  if (result != ResultOk) return result;
  const std::string target(bytes.begin(), bytes.end());
  auto output = std::make_unique<PendingOutput>();
  if (OutputTree::LinkStaysInside(place.Name, target)) {
    if (output->CreateLink(directory, leaf, target, archive) != ResultOk) {
      NoteSystemFailure(FailureKind::CreateFailed);
      return ResultWriteError;
    }
    if (entry.Time) output->SetLinkTime(*entry.Time);
  } else {
    const auto size = static_cast<std::int32_t>(bytes.size());
    if (output->Create(directory, leaf, archive) != ResultOk) {
      NoteSystemFailure(FailureKind::CreateFailed);
      return ResultWriteError;
    }
    if (platform::WriteFile(output->File(), bytes.data(), size) != size) {
      NoteSystemFailure(FailureKind::WriteFailed);
      return ResultWriteError;
    }
    FinishFile(*output, entry, attributes);
  }
  return Settle(std::move(output), staged);
}

bool IsLink(std::uint32_t unixMode) {
  constexpr std::uint32_t TypeBits = 0170000;
  constexpr std::uint32_t LinkType = 0120000;
  return (unixMode & TypeBits) == LinkType;
}

// What extraction learns of an entry before it decodes it: its local header read and accepted,
// its decoding prepared.
struct AcceptedEntry {
  LocalEntry Entry{};
  EntryData Run;
  EncryptedEntry Encrypted;
  ClaimCheck Claim;

  EncryptedEntry* Encryption() { return Entry.Flags & FlagEncrypted ? &Encrypted : nullptr; }
};

// Reads and accepts the entry's local header from the archive; extent, when given, learns where
// the entry's data ends when its size is known.
ResultCode Accept(StreamState& state, const ArchiveSource& source, std::int64_t headerOffset,
                  const EntryBounds& bounds, ArchivePasswords* passwords, AcceptedEntry& accepted,
                  EntryExtent* extent) {
  const ResultCode result =
      AcceptEntry(state, source, headerOffset, bounds, passwords, accepted.Entry, accepted.Run,
                  accepted.Encrypted, accepted.Claim);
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

// Extracts with the state claimed; staged, when given, receives the checked output instead of
// its being named here.
ResultCode ExtractClaimed(StreamState& state, const ArchiveView& archive, const OutputPlace& place,
                          std::uint16_t attributes, std::int64_t headerOffset,
                          const EntryBounds& bounds, ArchivePasswords* passwords,
                          EntryExtent* extent, StagedOutput* staged) {
  AcceptedEntry accepted;
  const ResultCode result =
      Accept(state, archive.Source, headerOffset, bounds, passwords, accepted, extent);
  if (result != ResultOk) return result;
  const LocalEntry& entry = accepted.Entry;
  const EntryData& run = accepted.Run;
  EncryptedEntry* const encryption = accepted.Encryption();

  // The directories of the entry's path: a level that is a link or no directory, or that cannot
  // be made, fails the entry.
  if (place.PathLength > platform::PathLimit) {
    NoteFailure(FailureKind::PathTooLong);
    return ResultWriteError;
  }
  std::string leaf;
  const platform::DirectoryHandle directory = place.Tree.DirectoryOf(place.Name, leaf);
  if (directory == platform::NoDirectory) return ResultWriteError;  // the tree noted why
  if (IsDirectoryPath(place.Name)) {
    if (!HasPermissions(bounds.UnixMode)) return ResultOk;
    if (staged) {
      staged->DirectoryMode = bounds.UnixMode;
    } else {
      place.Tree.SetModeAtEnd(place.Name, bounds.UnixMode);
    }
    return ResultOk;
  }

  PumpMessages(state);
  if (IsLink(bounds.UnixMode) && run.OutputLimit <= LinkTargetLimit) {
    return ExtractLink(state, entry, run, encryption, accepted.Claim, extent, place, directory,
                       leaf, archive.Identities, attributes, staged);
  }
  auto output = std::make_unique<PendingOutput>();
  const std::uint32_t mode = OutputMode(IsLink(bounds.UnixMode) ? 0 : bounds.UnixMode);
  if (output->Create(directory, leaf, archive.Identities, mode, staged != nullptr) != ResultOk) {
    NoteSystemFailure(FailureKind::CreateFailed);
    return ResultWriteError;
  }
  const ResultCode decoded = DecodeAndCheck(state, entry, run, OutputSink::ToFile(output->File()),
                                            encryption, accepted.Claim, extent);
  if (decoded != ResultOk) return decoded;  // the pending output is removed on the way out
  FinishFile(*output, entry, attributes);
  return Settle(std::move(output), staged);
}

// Decodes with the state claimed, into the sink, checking as extraction does.
ResultCode TestClaimed(StreamState& state, const ArchiveSource& source, std::int64_t headerOffset,
                       const EntryBounds& bounds, ArchivePasswords* passwords,
                       const OutputSink& sink, EntryExtent* extent) {
  AcceptedEntry accepted;
  const ResultCode result =
      Accept(state, source, headerOffset, bounds, passwords, accepted, extent);
  if (result != ResultOk) return result;
  return DecodeAndCheck(state, accepted.Entry, accepted.Run, sink, accepted.Encryption(),
                        accepted.Claim, extent);
}

// Claims the stream state for one call and gives it back on every return. A call that goes
// ahead over a stale mark runs inside the extraction that set it (from its message pump), so
// that extraction's state is put back afterwards and it goes on undisturbed.
class BusyClaim {
 public:
  explicit BusyClaim(StreamState& state) : State(state) {
    if (ExtractBusy) Saved.emplace(state);
    ExtractBusy = true;
  }
  ~BusyClaim() {
    if (Saved) {
      const std::uint32_t lastPump = State.LastPumpTick;
      State = *Saved;
      State.LastPumpTick = lastPump;
    } else {
      ExtractBusy = false;
    }
  }
  BusyClaim(const BusyClaim&) = delete;
  BusyClaim& operator=(const BusyClaim&) = delete;

  // True for a call that runs inside another extraction; it must not touch that one's buffers.
  bool IsNested() const { return Saved.has_value(); }

 private:
  StreamState& State;
  std::optional<StreamState> Saved;  // the state of the extraction this call runs inside
};

bool BusyMarkIsLive(const StreamState& state) {
  if (!ExtractBusy) return false;
  // Modulo 2^32, so that a wrap of the tick count does not matter; a mark with no pump since
  // program start never counts as stale.
  return state.LastPumpTick == 0 ||
         static_cast<std::uint32_t>(platform::TickCount() - state.LastPumpTick) <= StaleBusyMs;
}

// Lends the state the working buffers and runs work on it.
template <typename Work>
ResultCode OnState(StreamState& state, WorkingBuffers& buffers, Work work) {
  // Out of memory is treated like unreadable input.
  if (!buffers.Allocate()) {
    NoteFailure(FailureKind::OutOfMemory);
    return ResultReadError;
  }
  buffers.LendTo(state);
  state.Cancelled = false;
  return work(state);
}

// Claims the state, lends it the working buffers and runs work on it.
template <typename Work>
ResultCode WithClaimedState(Work work) {
  StreamState& state = TheStreamState;
  if (BusyMarkIsLive(state)) return ResultBusy;
  BusyClaim claim(state);
  WorkingBuffers nestedBuffers;
  return OnState(state, claim.IsNested() ? nestedBuffers : ProcessBuffers, work);
}

// Runs work on a state as one entry of a run: its failure noted afresh, the run told where it
// begins and ends, a stop noted as its reason.
template <typename Work>
ResultCode AsRunEntryOn(StreamState& state, WorkingBuffers& buffers, Work work) {
  return OnState(state, buffers, [&](StreamState& state) {
    ClearFailure();
    state.WriteBehind.Written = 0;  // what the run is told until the output begins
    RunObserver* const run = CurrentRunObserver();
    if (run) run->EntryBegins();
    const ResultCode result = work(state);
    // A stop outweighs whatever the cut-off decoder made of it.
    if (state.Cancelled && result != ResultOk) OverrideFailure({FailureKind::Stopped});
    if (run) run->EntryEnds(state.WriteBehind.Written);
    return result;
  });
}

// The same on the claimed state.
template <typename Work>
ResultCode AsRunEntry(Work work) {
  StreamState& state = TheStreamState;
  if (BusyMarkIsLive(state)) return ResultBusy;
  BusyClaim claim(state);
  WorkingBuffers nestedBuffers;
  return AsRunEntryOn(state, claim.IsNested() ? nestedBuffers : ProcessBuffers, work);
}

// The output path of an entry of a batch, which is the target, a separator and the name: a name
// that is empty or ends in '/' makes it a directory path.
OutputPlace BatchPlace(OutputTree& tree, const std::string& targetPath, const std::string& name,
                       std::uint16_t attributes) {
  std::string path = name;
  if (path.empty() || ((attributes & DirectoryAttribute) && !IsDirectoryPath(path))) {
    path += platform::PathSeparator;
  }
  return OutputPlace{tree, std::move(path), targetPath.size() + 1 + name.size()};
}

ResultCode ExtractInto(HeldArchive& archive, const OutputPlace& place, std::uint16_t attributes,
                       std::int64_t headerOffset, const EntryBounds& bounds,
                       ArchivePasswords* passwords, EntryExtent* extent = nullptr) {
  return AsRunEntry([&](StreamState& state) {
    if (!archive.Refresh()) return ResultReadError;
    return ExtractClaimed(state, archive.View(), place, attributes, headerOffset, bounds, passwords,
                          extent, nullptr);
  });
}

}  // namespace

bool IsExtractBusy() {
  return ExtractBusy;
}

std::uint32_t SupportedMethods() {
  std::uint32_t mask = 0;
  for (const MethodRow& row : MethodRows()) {
    if (row.Decode && row.Number < 32) mask |= 1u << row.Number;
  }
  return mask;
}

bool IsSupportedMethod(std::uint16_t method) {
  const MethodRow* const row = FindMethod(method);
  return row && row->Decode;
}

ResultCode ExtractEntry(const std::string& archivePath, const std::string& outputPath,
                        std::uint16_t attributes, std::int64_t headerOffset,
                        std::uint64_t directoryPackedSize) {
  std::string path = outputPath;
  if ((attributes & DirectoryAttribute) && !path.empty() && !IsDirectoryPath(path)) {
    path += platform::PathSeparator;
  }
  // No level of the path is trusted to be a link: the walk starts at the root, or at the current
  // directory for a relative path.
  const bool absolute = platform::IsAbsolutePath(path);
  OutputTree tree(absolute ? std::string(1, platform::PathSeparator) : std::string("."));
  HeldArchive archive(archivePath);
  EntryBounds bounds;
  bounds.DirectoryPackedSize = directoryPackedSize;
  const ResultCode result = ExtractInto(archive, OutputPlace{tree, path, path.size()}, attributes,
                                        headerOffset, bounds, nullptr);
  tree.ApplyDirectoryModes();
  return result;
}

ResultCode ExtractEntry(HeldArchive& archive, OutputTree& tree, const std::string& targetPath,
                        const std::string& name, std::uint16_t attributes,
                        std::int64_t headerOffset, const EntryBounds& bounds,
                        ArchivePasswords* passwords, EntryExtent* extent) {
  return ExtractInto(archive, BatchPlace(tree, targetPath, name, attributes), attributes,
                     headerOffset, bounds, passwords, extent);
}

ResultCode TestEntry(HeldArchive& archive, std::int64_t headerOffset, const EntryBounds& bounds,
                     ArchivePasswords* passwords, EntryExtent* extent, platform::FileHandle into,
                     std::vector<std::uint8_t>* memory) {
  const OutputSink sink = memory                     ? OutputSink::ToMemory(*memory)
                          : into != platform::NoFile ? OutputSink::ToFile(into)
                                                     : OutputSink{};
  return AsRunEntry([&](StreamState& state) {
    if (!archive.Refresh()) return ResultReadError;
    return TestClaimed(state, archive.Source(), headerOffset, bounds, passwords, sink, extent);
  });
}

ResultCode MeasureEntry(HeldArchive& archive, std::int64_t headerOffset, const EntryBounds& bounds,
                        EntryExtent& extent) {
  return WithClaimedState([&](StreamState& state) {
    if (!archive.Refresh()) return ResultReadError;
    return TestClaimed(state, archive.Source(), headerOffset, bounds, nullptr, OutputSink{},
                       &extent);
  });
}

EntryWorker::EntryWorker() : State(std::make_unique<StreamState>()) {}

EntryWorker::~EntryWorker() = default;

ResultCode EntryWorker::Extract(const ArchiveView& archive, OutputTree& tree,
                                const std::string& targetPath, const std::string& name,
                                std::int64_t headerOffset, const EntryBounds& bounds,
                                ArchivePasswords* passwords, StagedOutput& staged) {
  return AsRunEntryOn(*State, Buffers, [&](StreamState& state) {
    return ExtractClaimed(state, archive, BatchPlace(tree, targetPath, name, 0), 0, headerOffset,
                          bounds, passwords, nullptr, &staged);
  });
}

ResultCode EntryWorker::Test(const ArchiveView& archive, std::int64_t headerOffset,
                             const EntryBounds& bounds, ArchivePasswords* passwords) {
  return AsRunEntryOn(*State, Buffers, [&](StreamState& state) {
    return TestClaimed(state, archive.Source, headerOffset, bounds, passwords, OutputSink{},
                       nullptr);
  });
}

BatchClaim::BatchClaim() : Claimed(!ExtractBusy) {
  if (!Claimed) return;
  ExtractBusy = true;
  Pumped();
}

BatchClaim::~BatchClaim() {
  if (Claimed) ExtractBusy = false;
}

void BatchClaim::Pumped() {
  const std::uint32_t now = platform::TickCount();
  TheStreamState.LastPumpTick = now == 0 ? 1 : now;
}

ResultCode BatchClaim::Extract(HeldArchive& archive, OutputTree& tree,
                               const std::string& targetPath, const std::string& name,
                               std::int64_t headerOffset, const EntryBounds& bounds,
                               ArchivePasswords* passwords, StagedOutput& staged) {
  return AsRunEntryOn(TheStreamState, ProcessBuffers, [&](StreamState& state) {
    if (!archive.Refresh()) return ResultReadError;
    return ExtractClaimed(state, archive.View(), BatchPlace(tree, targetPath, name, 0), 0,
                          headerOffset, bounds, passwords, nullptr, &staged);
  });
}

ResultCode BatchClaim::Test(HeldArchive& archive, std::int64_t headerOffset,
                            const EntryBounds& bounds, ArchivePasswords* passwords) {
  return AsRunEntryOn(TheStreamState, ProcessBuffers, [&](StreamState& state) {
    if (!archive.Refresh()) return ResultReadError;
    return TestClaimed(state, archive.Source(), headerOffset, bounds, passwords, OutputSink{},
                       nullptr);
  });
}

std::uint32_t ReadDescriptorCrc(StreamState& state, std::uint16_t method) {
  // The descriptor follows the data as its size declares it; where the size is not known, it
  // follows on the byte boundary behind the decoder's last bit. It is read where it lies, not
  // through the input blocks: their size rule would count it as beyond the entry's input where
  // the data ends a few bytes before a block boundary.
  std::int64_t dataSize = state.CompressedSize;
  if (dataSize == UnknownSize && method != Method::Stored) dataSize = (ConsumedBits(state) + 7) / 8;
  return DescriptorCrcAt(state, EndOf(state.DataStart, dataSize));
}

void SetOutputTime(platform::FileHandle file, std::uint32_t dosDateTime) {
  const DosDateTimeParts parts = DecodeDosDateTime(dosDateTime);
  if (!IsValidDate(parts.Year, parts.Month, parts.Day) ||
      !IsValidTime(parts.Hour, parts.Minute, parts.Second)) {
    return;
  }
  platform::SetLastWriteTime(file, platform::LocalTime{parts.Year, parts.Month, parts.Day,
                                                       parts.Hour, parts.Minute, parts.Second});
}

void SetAttributes(platform::FileHandle file, std::uint16_t attributes) {
  platform::SetFileAttributes(file, attributes);
}

}  // namespace archive
