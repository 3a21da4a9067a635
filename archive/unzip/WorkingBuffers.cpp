#include "archive/unzip/WorkingBuffers.h"

#include <new>

#include "archive/unzip/decoders/Inflate.h"
#include "archive/unzip/input/ArchiveInput.h"

namespace archive {

namespace {

bool AllocateOnce(std::unique_ptr<std::uint8_t[]>& buffer, std::size_t size) {
  try {
    if (!buffer) buffer.reset(new std::uint8_t[size]);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

bool WorkingBuffers::Allocate(bool fastPaths) {
  if (!AllocateOnce(Window, WindowSize)) return false;
  return !fastPaths ||
         (AllocateOnce(ReadAhead, ReadAheadSize) && AllocateOnce(InflateArea, InflateAreaSize) &&
          AllocateOnce(OutputBuffer, OutputBufferSize));
}

void WorkingBuffers::LendTo(StreamState& state) const {
  state.Window = Window.get();
  state.ReadAhead.Buffer = ReadAhead.get();
  state.InflateArea = InflateArea.get();
  state.WriteBehind.Buffer = OutputBuffer.get();
}

}  // namespace archive
