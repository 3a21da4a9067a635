// The traditional PKWARE encryption of ZIP entries (flag bit 0 set, no strong encryption): a
// stream cipher whose state is three 32-bit keys. The password's bytes set the keys up; after
// that every plain byte steps them on, through the CRC-32 step and a linear congruential step,
// and the low 16 bits of the third key give the next key-stream byte.
//
// An encrypted entry's data starts with a 12-byte encryption header: random bytes encrypted with
// the fresh keys, whose decryption brings the keys to where the entry's own data starts. The
// header's last byte is a check value. The writer sets it to the high byte of the entry's CRC-32,
// or, when it did not know the CRC-32 before writing the data (flag bit 3: sizes and CRC-32 in a
// data descriptor), to the high byte of the DOS time in the local header.
//
// The check is only a first filter: a wrong password leaves a random last byte, which matches
// once in 256 tries. Such a password then decrypts to garbage, which only the decoder or the
// CRC-32 of the output can catch; the cipher itself has no means to tell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "archive/unzip/encryption/EntryCipher.h"

namespace archive {

inline constexpr std::size_t TraditionalHeaderSize = 12;  // the encryption header, in bytes

// The check byte an entry's encryption header should end with, from its local header: flags,
// CRC-32 and the DOS date and time as one 32-bit value (time in the low half).
std::uint8_t TraditionalCheckByte(std::uint16_t flags, std::uint32_t crc,
                                  std::uint32_t dosDateTime);

class TraditionalCipher : public EntryCipher {
 public:
  // Sets the keys up from the password's bytes as given.
  explicit TraditionalCipher(std::span<const std::uint8_t> password);
  // Wipes the keys.
  ~TraditionalCipher() override;

  TraditionalCipher(const TraditionalCipher&) = delete;
  TraditionalCipher& operator=(const TraditionalCipher&) = delete;

  // Decrypts the entry's encryption header in place, which readies the keys for its data, and
  // compares its last byte with expectedCheck (see TraditionalCheckByte). True when they match:
  // the password may be right. The caller decides what a mismatch means.
  bool DecryptHeader(std::span<std::uint8_t, TraditionalHeaderSize> header,
                     std::uint8_t expectedCheck);

  // Decrypts data in place, continuing the key stream where the previous call left it, so an
  // entry's data may come in pieces of any size.
  void Decrypt(std::span<std::uint8_t> data) override;

 private:
  std::uint32_t Key0;
  std::uint32_t Key1;
  std::uint32_t Key2;
};

}  // namespace archive
