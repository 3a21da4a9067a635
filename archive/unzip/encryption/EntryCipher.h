// What the input of a decoder run needs of an encrypted entry's cipher: its data decrypted in
// place, in order, in pieces of any size. The traditional PKWARE cipher and WinZip AES both do
// that; the input calls it on every byte of the entry's encrypted data exactly once
// (ArchiveInput.h), so that every decoder reads plain data without knowing of any cipher.
#pragma once

#include <cstdint>
#include <span>

namespace archive {

class EntryCipher {
 public:
  virtual ~EntryCipher() = default;

  // Decrypts data in place, continuing where the previous call left off.
  virtual void Decrypt(std::span<std::uint8_t> data) = 0;
};

}  // namespace archive
