// WinZip's AES encryption of ZIP entries, AE-1 and AE-2: compression method 99, with an extra
// field block 0x9901 that names the key strength and the real compression method. The entry's
// data is
//
//   salt (8, 12 or 16 bytes) | password verifier (2) | encrypted data | authentication code (10)
//
// PBKDF2 with HMAC-SHA1 and 1000 iterations turns password and salt into the AES key, an
// authentication key of the same size and the 2-byte verifier, in that order. The data is
// encrypted with AES in counter mode, with WinZip's counter: a 128-bit little-endian number that
// is 1 for the first block. The authentication code is the first 10 bytes of the HMAC-SHA1 of
// the encrypted data under the authentication key. AE-1 keeps the entry's CRC-32 as well; AE-2
// stores 0 in its place and relies on the authentication code alone.
//
// HMAC pads its key with zero bytes, so a password with zero bytes appended derives the same
// keys: "secret" and "secret\0" open the same entries.
//
// AES, SHA-1, HMAC and PBKDF2 come from nettle: a small C library with a stable API that has all
// four, uses the processor's AES instructions on x86-64 through its run-time dispatch (Debian
// builds it so), and is under the LGPL. OpenSSL would serve as well but brings a far larger API
// and library for four functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "archive/unzip/encryption/EntryCipher.h"

namespace archive {

// Key strengths, as the extra field stores them.
enum class AesStrength : std::uint8_t {
  Aes128 = 1,  // 16-byte key, 8-byte salt
  Aes192 = 2,  // 24-byte key, 12-byte salt
  Aes256 = 3,  // 32-byte key, 16-byte salt
};

constexpr std::size_t AesKeySize(AesStrength strength) {
  return 8 + 8 * static_cast<std::size_t>(strength);
}
constexpr std::size_t AesSaltSize(AesStrength strength) {
  return AesKeySize(strength) / 2;
}
inline constexpr std::size_t AesVerifierSize = 2;   // behind the salt
inline constexpr std::size_t AesAuthCodeSize = 10;  // at the end of the entry's data
inline constexpr std::uint16_t AesVersionAe1 = 1;   // the CRC-32 is stored and checked
inline constexpr std::uint16_t AesVersionAe2 = 2;   // the CRC-32 is not stored (0)

// The data of extra field block 0x9901 (ExtraId::WinZipAes). Its size is 7 today; a longer block is
// read for these fields, as the format leaves room for it to grow.
namespace AesExtra {
inline constexpr int Size = 7;
inline constexpr int VendorVersion = 0;  // AesVersionAe1 or AesVersionAe2
inline constexpr int VendorId = 2;       // the two characters "AE"
inline constexpr int Strength = 4;       // an AesStrength
inline constexpr int Method = 5;         // the compression method beneath the encryption
}  // namespace AesExtra

// What block 0x9901 says about an entry.
struct AesExtraField {
  std::uint16_t VendorVersion;  // AesVersionAe1 or AesVersionAe2
  AesStrength Strength;         // key strength
  std::uint16_t Method;         // compression method of the data once decrypted
};

enum class AesExtraResult : std::uint8_t {
  Found,      // the block is there and valid; the field is filled in
  Absent,     // the extra field holds no block 0x9901
  Malformed,  // block 0x9901 is shorter than its fields, names another vendor, an unknown
              // version or strength; or a block of the extra field runs past its end
};

// Looks for block 0x9901 in a raw extra field (local or central) and reads the first one found.
// Blocks are walked by their header's size and nothing outside extra is ever read; up to 3 bytes
// after the last block, too few for a block header, are taken as padding. The field is written
// only when the result is Found.
AesExtraResult ReadAesExtraField(std::span<const std::uint8_t> extra, AesExtraField& field);

// The decryption of one entry's data: keys derived once, then the data in pieces of any size,
// then the authentication code. Keys, key stream and authentication state are wiped when the
// object is dropped.
class WinZipAes : public EntryCipher {
 public:
  // Derives the keys from the password's bytes as given and the salt from the front of the
  // entry's data, which must be AesSaltSize(strength) bytes. The derivation is slow by design
  // (1000 rounds of PBKDF2, thousands of SHA-1 blocks): derive once per entry, not per piece.
  WinZipAes(std::span<const std::uint8_t> password, AesStrength strength,
            std::span<const std::uint8_t> salt);
  ~WinZipAes() override;

  WinZipAes(WinZipAes&&) noexcept;
  WinZipAes& operator=(WinZipAes&&) noexcept;
  WinZipAes(const WinZipAes&) = delete;
  WinZipAes& operator=(const WinZipAes&) = delete;

  // True when the verifier stored behind the salt is the one the password gives. Only a first
  // filter: a wrong password matches once in 65536 tries, and only Authenticate can tell then.
  bool VerifierMatches(std::span<const std::uint8_t, AesVerifierSize> stored) const;

  // Decrypts data in place, continuing where the previous call left off, so an entry's data may
  // come in pieces of any size. The encrypted bytes go into the authentication code first.
  void Decrypt(std::span<std::uint8_t> data) override;

  // For data whose end is not known before it is decoded, which the input decrypts ahead of the
  // decoder, past that end: the encrypted bytes go into the authentication code only once they
  // lie more than lag bytes behind the last one decrypted, and Authenticate takes in the rest up
  // to where the data turned out to end. Call it before the first Decrypt.
  void HoldBack(std::size_t lag);

  // Ends the entry: true when the authentication code of all the data decrypted (after HoldBack,
  // of its first length bytes) is the stored one (compared in constant time). Call it once, after
  // the last Decrypt.
  bool Authenticate(std::span<const std::uint8_t, AesAuthCodeSize> stored,
                    std::uint64_t length = 0);

 private:
  struct State;                 // nettle's contexts and the key stream
  std::unique_ptr<State> Keys;  // null only once moved from

  // Takes the count oldest bytes held back into the authentication code.
  void TakeHeld(std::uint64_t count);

  // Encrypted bytes held back from the authentication code (HoldBack): a ring of its size, in
  // which byte n of the data lies at n modulo the size. They are the data's public bytes.
  std::vector<std::uint8_t> Held;
  std::uint64_t Decrypted = 0;  // bytes of the data decrypted so far
  std::uint64_t Taken = 0;      // of them, those in the authentication code
};

}  // namespace archive
