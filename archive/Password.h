// A password for encrypted entries, as bytes. Both ZIP ciphers take a password's bytes as they
// are, without any conversion, so the holder keeps them as the user's input gave them (UTF-8 on
// this system's side).
//
// The holder keeps the engine's one copy of the password and wipes it when it is dropped or
// replaced. It moves but never copies, so no stray copy is left behind in freed memory. What the
// caller built it from (a line edit's text, an argument) is the caller's to wipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace archive {

class Password {
 public:
  Password() = default;
  explicit Password(std::span<const std::uint8_t> bytes);
  explicit Password(std::string_view text);
  ~Password();

  Password(Password&& other) noexcept;
  Password& operator=(Password&& other) noexcept;
  Password(const Password&) = delete;
  Password& operator=(const Password&) = delete;

  // The password's bytes; valid until the holder is changed or dropped.
  std::span<const std::uint8_t> Data() const { return {Buffer.get(), Size}; }
  bool Empty() const { return Size == 0; }

  // Wipes the bytes and leaves the holder empty.
  void Clear();

 private:
  std::unique_ptr<std::uint8_t[]> Buffer;  // exactly Size bytes, never grown
  std::size_t Size = 0;
};

}  // namespace archive
