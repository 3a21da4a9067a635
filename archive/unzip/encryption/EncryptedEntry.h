// The encryption of one entry, traditional PKWARE (flag bit 0) or WinZip AES (method 99 with its
// extra field block): the encryption header in front of the data read and the archive's password
// tried on it, the data decrypted as the input reads it (ArchiveInput.h), and, for AES, the
// authentication code behind the data checked at the end.
//
// The header's check byte (traditional) or verifier (AES) is only a first filter: a password
// that fails it is plainly wrong, and the archive's password is asked for again; one that passes
// may still be wrong, and then the CRC-32 of the output (or the AES authentication code) fails
// the entry.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "archive/packdefs.h"
#include "archive/unzip/DecodeSession.h"
#include "archive/unzip/StreamState.h"
#include "archive/unzip/encryption/ArchivePasswords.h"
#include "archive/unzip/encryption/EntryCipher.h"
#include "archive/unzip/encryption/WinZipAes.h"

namespace archive {

// What the local header says of an entry's encryption.
struct EncryptionFacts {
  std::uint16_t Flags;
  std::uint32_t Crc;          // for the traditional check byte
  std::uint32_t DosDateTime;  // likewise, with a data descriptor
  bool Aes;                   // method 99
  AesExtraField AesField;     // its extra field block, when Aes
  // The bytes of the entry's data in the archive, encryption header and trailer included, or
  // UnknownSize: then it runs up to the next entry's header or the central directory.
  std::int64_t DataSize;
};

class EncryptedEntry {
 public:
  // Reads the encryption header at the start of the entry's data (run.DataOffset), then tries
  // the archive's passwords on it until one passes its check. ResultEncrypted when none does
  // (there is none, or the user gave up); ResultReadError when the header cannot be read. On
  // ResultOk the decryption has begun and run describes the data behind the header: offset,
  // compressed size and span less the header and, for AES, the authentication code.
  ResultCode Open(StreamState& state, const EncryptionFacts& facts, ArchivePasswords& passwords,
                  EntryData& run);

  ~EncryptedEntry();
  EncryptedEntry() = default;
  EncryptedEntry(const EncryptedEntry&) = delete;
  EncryptedEntry& operator=(const EncryptedEntry&) = delete;

  // After the decoder (and, for the traditional cipher, the data descriptor, which lies right
  // behind the data): ends the decryption. Authentic is true when the AES authentication code of
  // all the data is the one stored behind it, or, for the traditional cipher, which has none,
  // when the rest of the data could be read. For AES with a data descriptor, which lies behind
  // the authentication code, DescriptorCrc is its CRC-32.
  struct Closing {
    bool Authentic;
    std::optional<std::uint32_t> DescriptorCrc;
  };
  Closing Close(StreamState& state, bool hasDescriptor);

  bool IsAes() const { return Aes; }

  // Whether the size of the encrypted data was known when it was opened.
  bool SizeKnown() const { return KnownSize; }

  // For data of unknown size, once the decoder has found where it ends: nothing behind end is
  // data, and nothing more is decrypted.
  void EndAt(StreamState& state, std::int64_t end);

  // Whether the entry's CRC-32 is to be checked: not for AE-2, which stores none.
  bool ChecksCrc() const { return !Aes || Version != AesVersionAe2; }

 private:
  std::unique_ptr<EntryCipher> Cipher;
  StreamState* State = nullptr;  // decrypting its input from Open to Close
  bool Aes = false;
  bool KnownSize = true;
  std::uint16_t Version = 0;
};

}  // namespace archive
