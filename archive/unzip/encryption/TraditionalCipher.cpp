// The key schedule of the traditional cipher. Each byte costs a few table lookups and a
// multiplication and depends on the byte before, so the loops stay plain byte loops with the
// keys in locals.
#include "archive/unzip/encryption/TraditionalCipher.h"

#include "archive/SecureWipe.h"
#include "archive/packdefs.h"
#include "archive/unzip/Crc32.h"

namespace archive {

namespace {

// The keys before the password is taken in.
constexpr std::uint32_t InitialKey0 = 0x12345678;
constexpr std::uint32_t InitialKey1 = 0x23456789;
constexpr std::uint32_t InitialKey2 = 0x34567890;
constexpr std::uint32_t Key1Multiplier = 134775813;  // 0x08088405

// One byte through the CRC-32 register, without the start value and the final complement.
inline std::uint32_t CrcStep(std::uint32_t crc, std::uint8_t byte) {
  return CrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

// Steps the keys on by one plain byte.
inline void UpdateKeys(std::uint32_t& key0, std::uint32_t& key1, std::uint32_t& key2,
                       std::uint8_t plain) {
  key0 = CrcStep(key0, plain);
  key1 = (key1 + (key0 & 0xFF)) * Key1Multiplier + 1;
  key2 = CrcStep(key2, static_cast<std::uint8_t>(key1 >> 24));
}

// The key-stream byte the keys give now: the product is formed from 16 bits of the third key,
// with bit 1 forced on, so that it is never zero.
inline std::uint8_t KeyStreamByte(std::uint32_t key2) {
  const std::uint32_t temp = (key2 | 2) & 0xFFFF;
  return static_cast<std::uint8_t>((temp * (temp ^ 1)) >> 8);
}

}  // namespace

std::uint8_t TraditionalCheckByte(std::uint16_t flags, std::uint32_t crc,
                                  std::uint32_t dosDateTime) {
  if (flags & FlagDataDescriptor) return static_cast<std::uint8_t>(dosDateTime >> 8);
  return static_cast<std::uint8_t>(crc >> 24);
}

TraditionalCipher::TraditionalCipher(std::span<const std::uint8_t> password)
    : Key0(InitialKey0), Key1(InitialKey1), Key2(InitialKey2) {
  for (const std::uint8_t byte : password)
    UpdateKeys(Key0, Key1, Key2, byte);
}

TraditionalCipher::~TraditionalCipher() {
  SecureWipe(&Key0, sizeof Key0);
  SecureWipe(&Key1, sizeof Key1);
  SecureWipe(&Key2, sizeof Key2);
}

bool TraditionalCipher::DecryptHeader(std::span<std::uint8_t, TraditionalHeaderSize> header,
                                      std::uint8_t expectedCheck) {
  Decrypt(header);
  return header[TraditionalHeaderSize - 1] == expectedCheck;
}

void TraditionalCipher::Decrypt(std::span<std::uint8_t> data) {
  std::uint32_t key0 = Key0, key1 = Key1, key2 = Key2;
  for (std::uint8_t& byte : data) {
    const std::uint8_t plain = byte ^ KeyStreamByte(key2);
    UpdateKeys(key0, key1, key2, plain);
    byte = plain;
  }
  Key0 = key0;
  Key1 = key1;
  Key2 = key2;
}

}  // namespace archive
