#include "archive/Password.h"

#include <cstring>
#include <utility>

#include "archive/SecureWipe.h"

namespace archive {

Password::Password(std::span<const std::uint8_t> bytes)
    : Buffer(bytes.empty() ? nullptr : new std::uint8_t[bytes.size()]), Size(bytes.size()) {
  if (Size > 0) std::memcpy(Buffer.get(), bytes.data(), Size);
}

Password::Password(std::string_view text)
    : Password(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                             text.size())) {}

Password::~Password() {
  Clear();
}

// A move hands the buffer over: the bytes stay where they are, nothing is copied.
Password::Password(Password&& other) noexcept
    : Buffer(std::move(other.Buffer)), Size(std::exchange(other.Size, 0)) {}

Password& Password::operator=(Password&& other) noexcept {
  if (this != &other) {
    Clear();
    Buffer = std::move(other.Buffer);
    Size = std::exchange(other.Size, 0);
  }
  return *this;
}

void Password::Clear() {
  if (Buffer) SecureWipe(Buffer.get(), Size);
  Buffer.reset();
  Size = 0;
}

}  // namespace archive
