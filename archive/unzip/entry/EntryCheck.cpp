#include "archive/unzip/entry/EntryCheck.h"

#include "archive/ByteOrder.h"
#include "archive/failure/FailureNote.h"
#include "archive/unzip/ExtractEntry.h"
#include "archive/unzip/encryption/WinZipAes.h"
#include "archive/unzip/input/ArchiveInput.h"

namespace archive {

namespace {

// The CRC-32 of the data descriptor at offset, read as it lies in the archive (behind encrypted
// data whose end only the stream told, the input has decrypted the bytes that follow it).
std::uint32_t DescriptorCrcAt(const StreamState& state, std::int64_t offset) {
  std::uint8_t bytes[8]{};
  ReadArchiveAt(state, bytes, sizeof bytes, offset);
  return ReadU32(bytes) == DescriptorSignature ? ReadU32(bytes + 4) : ReadU32(bytes);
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

}  // namespace

ResultCode DecodeAndCheck(StreamState& state, AcceptedEntry& accepted, const OutputSink& sink,
                          EntryExtent* extent) {
  return DecodeAndCheck(state, accepted.Entry, accepted.Run, sink, accepted.Encryption(),
                        accepted.Claim, extent);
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

}  // namespace archive
