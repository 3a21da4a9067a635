// The fast inner loop of inflate: decodes literals and matches with the packed tables and a
// 64-bit bit buffer, straight from the read-ahead into the output window, for as long as nothing
// out of the ordinary comes up. It never decides an outcome of its own: at an invalid code, a
// distance before the start of the entry, or the end of the input it may read, it stops at the
// start of that symbol and the exact loop goes on from there. Deflate64 runs the same loop, with
// one more such stop (DecodeMatch).
#pragma once

#include "archive/unzip/StreamState.h"
#include "archive/unzip/decoders/FastDecodeTable.h"
#include "archive/unzip/decoders/InflateFormat.h"
#include "archive/unzip/decoders/InflateWindow.h"

namespace archive {

enum class FastStop {
  EndOfBlock,  // the end-of-block symbol was decoded
  Symbol,      // the next symbol needs the exact loop; the fast loop may go on after it
  Input,       // no more input the fast loop may read
  WriteError,  // writing a full segment failed
};

// Runs the loop with the block's tables, built for the variant.
FastStop InflateFast(StreamState& state, InflateWindow& window, const FastTables& tables,
                     InflateVariant variant);

}  // namespace archive
