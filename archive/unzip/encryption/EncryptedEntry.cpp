#include "archive/unzip/encryption/EncryptedEntry.h"

#include <algorithm>
#include <array>
#include <limits>

#include "archive/ByteOrder.h"
#include "archive/failure/FailureNote.h"
#include "archive/unzip/encryption/TraditionalCipher.h"
#include "archive/unzip/input/ArchiveInput.h"

namespace archive {

namespace {

// The encryption header and trailer of an entry, in bytes.
struct Framing {
  std::size_t Header;
  std::size_t Trailer;
};

Framing FramingOf(const EncryptionFacts& facts) {
  if (!facts.Aes) return {TraditionalHeaderSize, 0};
  return {AesSaltSize(facts.AesField.Strength) + AesVerifierSize, AesAuthCodeSize};
}

// Reads count bytes at the start of the entry's data, before any decryption.
bool ReadHeader(StreamState& state, const EntryData& run, std::uint8_t* header, std::size_t count) {
  state.CompressedSize = run.CompressedSize;
  StartEntryData(state, run.DataOffset, run.Span);
  const auto wanted = static_cast<std::int32_t>(count);
  return ReadArchive(state, header, wanted) == wanted;
}

}  // namespace

ResultCode EncryptedEntry::Open(StreamState& state, const EncryptionFacts& facts,
                                ArchivePasswords& passwords, EntryData& run) {
  const Framing framing = FramingOf(facts);
  // The longer of the two: an AES-256 salt and the verifier.
  std::array<std::uint8_t, AesSaltSize(AesStrength::Aes256) + AesVerifierSize> header{};
  if (!ReadHeader(state, run, header.data(), framing.Header)) {
    NoteFailure(FailureKind::DataCutShort);
    return ResultReadError;
  }

  for (;;) {
    const Password* password = passwords.Current();
    if (!password) {
      NoteFailure(passwords.WasRejected() ? FailureKind::WrongPassword : FailureKind::NoPassword);
      return ResultEncrypted;
    }
    if (facts.Aes) {
      const std::size_t saltSize = AesSaltSize(facts.AesField.Strength);
      auto aes = std::make_unique<WinZipAes>(password->Data(), facts.AesField.Strength,
                                             std::span(header.data(), saltSize));
      // Data of unknown size is decrypted ahead of where the decoder finds its end: as far as
      // the read-ahead and a block of input reach.
      if (facts.DataSize == UnknownSize) aes->HoldBack(ReadAheadSize + 4 * InputBlockSize);
      if (aes->VerifierMatches(std::span<const std::uint8_t, AesVerifierSize>(
              header.data() + saltSize, AesVerifierSize))) {
        Cipher = std::move(aes);
        break;
      }
    } else {
      auto cipher = std::make_unique<TraditionalCipher>(password->Data());
      std::array<std::uint8_t, TraditionalHeaderSize> copy;
      std::copy_n(header.begin(), TraditionalHeaderSize, copy.begin());
      if (cipher->DecryptHeader(copy,
                                TraditionalCheckByte(facts.Flags, facts.Crc, facts.DosDateTime))) {
        Cipher = std::move(cipher);
        break;
      }
    }
    passwords.Rejected();
  }
  Aes = facts.Aes;
  Version = facts.AesField.VendorVersion;
  KnownSize = facts.DataSize != UnknownSize;

  const auto header64 = static_cast<std::int64_t>(framing.Header);
  const auto trailer64 = static_cast<std::int64_t>(framing.Trailer);
  run.DataOffset += header64;
  run.Span -= header64;
  if (run.CompressedSize != UnknownSize) {
    run.CompressedSize = std::max<std::int64_t>(0, run.CompressedSize - header64 - trailer64);
  }
  // Without a known size the data may run up to the next entry or the directory.
  const std::int64_t size =
      facts.DataSize != UnknownSize ? facts.DataSize - header64 - trailer64 : run.Span - trailer64;
  State = &state;
  const std::int64_t room = std::numeric_limits<std::int64_t>::max() - run.DataOffset;
  StartDecryption(state, *Cipher, run.DataOffset,
                  run.DataOffset + std::clamp<std::int64_t>(size, 0, room));
  return ResultOk;
}

EncryptedEntry::~EncryptedEntry() {
  // An entry given up before its decoder ran leaves no cipher behind in the input.
  if (State) EndDecryption(*State);
}

void EncryptedEntry::EndAt(StreamState& state, std::int64_t end) {
  DecryptionState& decryption = state.Decryption;
  if (!decryption.Cipher || end < 0) return;
  decryption.End = std::clamp(end, decryption.Begin, decryption.End);
  decryption.Next = std::min(decryption.Next, decryption.End);
}

EncryptedEntry::Closing EncryptedEntry::Close(StreamState& state, bool hasDescriptor) {
  State = nullptr;
  if (!Aes) return {FinishDecryption(state, {}), std::nullopt};
  // The authentication code, then the descriptor's first eight bytes: its signature and CRC-32,
  // or, without the signature, the CRC-32 first.
  std::array<std::uint8_t, AesAuthCodeSize + 8> trailer{};
  const std::size_t size = AesAuthCodeSize + (hasDescriptor ? 8 : 0);
  const auto length = static_cast<std::uint64_t>(state.Decryption.End - state.Decryption.Begin);
  if (!FinishDecryption(state, std::span(trailer.data(), size))) return {false, std::nullopt};
  const bool authentic = static_cast<WinZipAes&>(*Cipher).Authenticate(
      std::span<const std::uint8_t, AesAuthCodeSize>(trailer.data(), AesAuthCodeSize), length);
  if (!hasDescriptor) return {authentic, std::nullopt};
  const std::uint8_t* descriptor = trailer.data() + AesAuthCodeSize;
  const bool signature = ReadU32(descriptor) == DescriptorSignature;
  return {authentic, ReadU32(descriptor + (signature ? 4 : 0))};
}

}  // namespace archive
