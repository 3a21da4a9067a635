#include "archive/SecureWipe.h"

#include <cstdint>

namespace archive {

void SecureWipe(void* data, std::size_t size) {
  volatile std::uint8_t* bytes = static_cast<volatile std::uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = 0;
}

}  // namespace archive
