// Wiping secrets (passwords, keys, key streams, authentication states) from memory before it is
// freed or goes out of scope.
#pragma once

#include <cstddef>

namespace archive {

// Sets size bytes at data to zero. The stores are volatile, so the compiler must perform every
// one of them even when the memory is never read again: a plain memset right before a free or
// the end of a scope is a dead store that optimisers drop. It writes byte by byte, which costs
// nothing that matters for the few kilobytes an entry's secrets take.
void SecureWipe(void* data, std::size_t size);

}  // namespace archive
