// Builds and releases the lookup tables of canonical prefix codes (RFC 1951, 3.2.2).
//
// Codes are assigned by increasing length and, within one length, by increasing symbol. The
// decoders form a table index from the next input bits with the first stream bit lowest, so the
// builder walks the codes in bit-reversed form. Bit patterns that no symbol uses (an incomplete
// code) are handed out as codes of the longest length after the real ones, and become invalid
// cells, so that every cell of a finished table is a leaf, a link or an invalid cell.
#include "archive/unzip/DecodeTable.h"

#include <cassert>
#include <memory>
#include <new>

namespace archive {

namespace {

// Symbols a build lists in canonical order on the stack; longer alphabets get a heap list.
constexpr std::size_t StackSymbolCount = 320;

// One level of the table tree while codes are placed.
struct Level {
  DecodeEntry* Table;    // its cells
  int Width;             // index width j
  int Consumed;          // code bits w taken by the levels above
  std::uint32_t Prefix;  // the first w bits of the codes it holds
};

std::uint32_t LowMask(int bits) {
  return (1u << bits) - 1;
}

// Allocates a table of 2^width cells behind its header, all cleared; null when memory runs out.
DecodeEntry* NewTable(int width) {
  const std::uint32_t cells = 1u << width;
  DecodeEntry* block = new (std::nothrow) DecodeEntry[cells + 1]();
  if (!block) return nullptr;
  block[0].value = static_cast<std::uint16_t>(cells);
  return block + 1;
}

// Width of a sub-table opened for a code of length k below w code bits: the code's own bits,
// widened while the longer codes that follow would fill the larger table, within limit, and
// cut so that it does not reach past the end-of-block code's length (cap). perLength counts the
// codes of each length, the unassigned patterns among the longest.
int SubTableWidth(int k, int w, std::int32_t remaining, int limit, int cap,
                  const std::int32_t (&perLength)[MaxCodeLength + 1]) {
  int j = k - w;
  if ((std::int32_t{1} << j) > remaining + 1) {
    std::int32_t free = (std::int32_t{1} << j) - (remaining + 1);
    ++j;
    for (int length = k + 1; j < limit; ++length) {
      free *= 2;
      if (perLength[length] >= free) break;
      free -= perLength[length];
      ++j;
    }
  }
  if (w + j > cap && w < cap) j = cap - w;
  return j;
}

// What the lengths make: how many codes of each length, and whether they fill the code space.
struct CodeShape {
  std::int32_t PerLength[MaxCodeLength + 1];
  int Shortest;             // shortest and longest code length present
  int Longest;              // 0 when the lengths are refused outright
  std::int32_t Unassigned;  // patterns of the longest length that no symbol uses
  bool NoCodes;             // every length is 0
  TableResult Result;       // complete, incomplete or bad lengths
};

CodeShape ShapeOf(std::span<const std::uint16_t> lengths) {
  CodeShape shape{};
  for (const std::uint16_t length : lengths) {
    if (length > MaxCodeLength) {
      shape.Result = TableBadLengths;
      return shape;
    }
    ++shape.PerLength[length];
  }
  if (shape.PerLength[0] == static_cast<std::int32_t>(lengths.size())) {
    shape.NoCodes = true;
    shape.Result = TableComplete;
    return shape;
  }
  shape.Shortest = 1;
  while (shape.PerLength[shape.Shortest] == 0)
    ++shape.Shortest;
  if (shape.Shortest == MaxCodeLength) {
    // At most 65535 codes of length 16 can never fill the code space.
    shape.Result = TableBadLengths;
    return shape;
  }
  shape.Longest = MaxCodeLength;
  while (shape.PerLength[shape.Longest] == 0)
    --shape.Longest;

  // Code space left at each length; what is left at the longest are the unassigned patterns.
  std::int32_t free = std::int32_t{1} << shape.Shortest;
  for (int length = shape.Shortest; length <= shape.Longest; ++length) {
    free -= shape.PerLength[length];
    if (free < 0) {
      shape.Result = TableBadLengths;  // over-subscribed
      return shape;
    }
    if (length < shape.Longest) free *= 2;
  }
  shape.Unassigned = free;
  // A single code of length 1 counts as complete.
  shape.Result = free > 0 && shape.Longest > 1 ? TableIncomplete : TableComplete;
  return shape;
}

}  // namespace

TableResult ClassifyCodeLengths(std::span<const std::uint16_t> lengths) {
  return ShapeOf(lengths).Result;
}

TableResult BuildDecodeTable(std::span<const std::uint16_t> lengths, std::uint16_t simpleCount,
                             std::span<const std::uint16_t> bases,
                             std::span<const std::uint16_t> extraBits, DecodeEntry*& table,
                             std::int32_t& lookupBits) {
  assert(lengths.size() <= 0xFFFF);
  table = nullptr;
  const std::size_t count = lengths.size();

  // Sub-tables of a literal/length alphabet reach no deeper than the end-of-block code's length,
  // which keeps the bits a lookup asks for close to that code's own when a block ends.
  const int cap = count > 256 ? lengths[256] : MaxCodeLength;

  CodeShape shape = ShapeOf(lengths);
  if (shape.Result == TableBadLengths && shape.Longest == 0) {
    lookupBits = 0;  // a length above 16, or only codes of length 16
    return TableBadLengths;
  }
  if (shape.NoCodes) {
    lookupBits = 0;
    return TableComplete;
  }
  std::int32_t(&perLength)[MaxCodeLength + 1] = shape.PerLength;
  const int shortest = shape.Shortest;
  const int longest = shape.Longest;
  if (lookupBits > MaxTableBits) lookupBits = MaxTableBits;
  if (lookupBits < shortest) lookupBits = shortest;
  if (lookupBits > longest) lookupBits = longest;
  if (shape.Result == TableBadLengths) return TableBadLengths;  // over-subscribed
  const std::int32_t unassigned = shape.Unassigned;
  perLength[longest] += unassigned;

  // Symbols with a code, in canonical order (counting sort by length).
  const std::size_t coded = count - static_cast<std::size_t>(perLength[0]);
  std::uint16_t stackSymbols[StackSymbolCount];
  std::unique_ptr<std::uint16_t[]> heapSymbols;
  std::uint16_t* sorted = stackSymbols;
  if (coded > StackSymbolCount) {
    heapSymbols.reset(new (std::nothrow) std::uint16_t[coded]);
    if (!heapSymbols) return TableNoMemory;
    sorted = heapSymbols.get();
  }
  {
    std::size_t start[MaxCodeLength + 1] = {};
    std::size_t next = 0;
    for (int length = 1; length <= MaxCodeLength; ++length) {
      start[length] = next;
      next += static_cast<std::size_t>(length == longest ? perLength[length] - unassigned
                                                         : perLength[length]);
    }
    for (std::size_t symbol = 0; symbol < count; ++symbol) {
      if (lengths[symbol] != 0)
        sorted[start[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);
    }
  }

  // On a failure every table made so far goes, and the caller gets none.
  auto fail = [&table](TableResult result) {
    FreeDecodeTable(table);
    table = nullptr;
    return result;
  };

  std::int32_t remainingPerLength[MaxCodeLength + 1];
  for (int length = 0; length <= MaxCodeLength; ++length)
    remainingPerLength[length] = perLength[length];

  Level levels[MaxCodeLength + 1];
  int depth = -1;  // no level yet
  int w = 0;       // code bits taken by the levels above the current one
  int width = 0;   // index width of the current level
  DecodeEntry* lastHeader = nullptr;
  std::uint32_t code = 0;  // the current code, bit-reversed

  const std::size_t total = coded + static_cast<std::size_t>(unassigned);
  for (std::size_t index = 0; index < total; ++index) {
    const bool isSymbol = index < coded;
    const std::uint16_t symbol = isSymbol ? sorted[index] : 0;
    const int k = isSymbol ? lengths[symbol] : longest;
    const std::int32_t remaining = remainingPerLength[k]--;

    // Descend into new tables until the code fits the current one.
    while (k > w + width) {
      const int newW = w + width;
      int j = lookupBits;
      if (depth >= 0) {
        const int limit = longest - newW < lookupBits ? longest - newW : lookupBits;
        j = SubTableWidth(k, newW, remaining, limit, cap, perLength);
      }
      assert(j >= 1 && j <= MaxTableBits);
      DecodeEntry* const next = NewTable(j);
      if (!next) return fail(TableNoMemory);
      if (lastHeader) {
        lastHeader->link = next;
      } else {
        table = next;
      }
      lastHeader = next - 1;
      if (depth >= 0) {
        const Level& upper = levels[depth];
        DecodeEntry& linkCell = upper.Table[(code & LowMask(newW)) >> upper.Consumed];
        linkCell.operation = static_cast<std::uint8_t>(OpLinkBase + j);
        linkCell.bitCount = static_cast<std::uint8_t>(upper.Width);
        linkCell.link = next;
      }
      ++depth;
      levels[depth] = Level{next, j, newW, code & LowMask(newW)};
      w = newW;
      width = j;
    }

    DecodeEntry leaf{};
    leaf.bitCount = static_cast<std::uint8_t>(k - w);
    if (!isSymbol) {
      leaf.operation = OpInvalid;
    } else if (symbol < simpleCount) {
      leaf.operation = symbol < 256 ? OpLiteral : OpEndOfBlock;
      leaf.value = symbol;
    } else if (bases.empty() || extraBits.empty()) {
      return fail(TableBadLengths);
    } else {
      const std::size_t entry = symbol - simpleCount;
      if (entry < bases.size() && entry < extraBits.size()) {
        leaf.operation = static_cast<std::uint8_t>(extraBits[entry] & 0xFF);
        leaf.value = bases[entry];
        // The decoders take any operation above OpLiteral for a link or an invalid cell.
        assert(leaf.operation <= OpLiteral || leaf.operation == OpInvalid);
      } else {
        leaf.operation = OpInvalid;
      }
    }

    // The code occupies every cell whose low k - w bits are its own.
    DecodeEntry* const cells = levels[depth].Table;
    const std::uint32_t step = 1u << (k - w);
    for (std::uint32_t i = code >> w; i < (1u << width); i += step)
      cells[i] = leaf;

    // Next code: add 1 to the k-bit code written backwards.
    std::uint32_t bit = 1u << (k - 1);
    while (code & bit) {
      code ^= bit;
      bit >>= 1;
    }
    code |= bit;

    // Leave the tables whose prefix the new code no longer has.
    while (depth > 0 && (code & LowMask(w)) != levels[depth].Prefix) {
      --depth;
      w = levels[depth].Consumed;
      width = levels[depth].Width;
    }
  }

  return unassigned > 0 && longest > 1 ? TableIncomplete : TableComplete;
}

void FreeDecodeTable(DecodeEntry* table) {
  while (table) {
    DecodeEntry* const header = table - 1;
    table = header->link;
    delete[] header;
  }
}

}  // namespace archive
