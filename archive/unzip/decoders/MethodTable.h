// The compression methods the engine knows, one row each: number, name, decoder (none for the
// methods it refuses) and whether the data marks its own end. The dispatch to the decoders, the
// supported methods, the names of the reasons and the JSON listing, and the handling of sizes
// left to a data descriptor all come from this table: a new method is one row and one decoder.
#pragma once

#include <cstdint>
#include <span>

#include "archive/packdefs.h"

namespace archive {

struct StreamState;

struct MethodRow {
  std::uint16_t Number;
  const char* Name;
  // Decodes an entry of the method (DecodeSession.h); null: not supported.
  ResultCode (*Decode)(StreamState& state, std::uint16_t method);
  // The data ends itself (an end code, a final block, a frame's end), so that a stream whose size
  // a data descriptor gives is read to its end. False for the methods whose data ends only where
  // its size says.
  bool MarksItsEnd;
};

// Every row, in the order of the numbers.
std::span<const MethodRow> MethodRows();

// The row of the method; null for a number no method has.
const MethodRow* FindMethod(std::uint16_t method);

}  // namespace archive
