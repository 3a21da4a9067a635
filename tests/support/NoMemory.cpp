#include "tests/support/NoMemory.h"

#include <cstdlib>
#include <new>

namespace {
bool NoMemory = false;
}  // namespace

NoMemoryScope::NoMemoryScope() {
  NoMemory = true;
}

NoMemoryScope::~NoMemoryScope() {
  NoMemory = false;
}

std::function<archive::ResultCode(archive::StreamState&)> WithoutMemory(
    std::function<archive::ResultCode(archive::StreamState&)> decoder) {
  return [decoder = std::move(decoder)](archive::StreamState& state) {
    NoMemoryScope noMemory;
    return decoder(state);
  };
}

// The allocation functions of the test program, every form of them: a sanitizer's runtime brings
// its own array forms, which would otherwise allocate past the switch. Their blocks come from
// malloc and go back to free, which the compiler cannot tell from a mismatch where it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  void* block = NoMemory ? nullptr : std::malloc(size ? size : 1);
  if (!block) throw std::bad_alloc();
  return block;
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return NoMemory ? nullptr : std::malloc(size ? size : 1);
}

void operator delete(void* block) noexcept {
  std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}

void* operator new[](std::size_t size) {
  return operator new(size);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}

void operator delete[](void* block) noexcept {
  std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
