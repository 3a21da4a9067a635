// Builds and releases the lookup tables of canonical prefix codes (RFC 1951, 3.2.2).
//
// Codes are assigned by increasing length and, within one length, by increasing symbol. The
// decoders form a table index from the next input bits with the first stream bit lowest, so the
// builder walks the codes in bit-reversed form. Bit patterns that no symbol uses (an incomplete
// code) are handed out as codes of the longest length after the real ones, and become invalid
// cells, so that every cell of a finished table is a leaf, a link or an invalid cell.
//
// The build takes these steps: the code's shape (CanonicalCode.h) and the first-level width, the
// symbols in canonical order, then for each code in turn: open the sub-tables it needs, make its
// leaf, store the leaf in every cell the code owns, step to the next code and leave the tables
// that the next code no longer falls into.
#include "archive/unzip/decoders/DecodeTable.h"

#include <cassert>
#include <memory>
#include <new>

#include "archive/unzip/decoders/CanonicalCode.h"

namespace archive {

namespace {

// Symbols a build lists in canonical order on the stack; longer alphabets get a heap list.
constexpr std::size_t StackSymbolCount = 320;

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

// What bounds the widths of the tables of one build.
struct TableLimits {
  int LookupBits;                 // width of the first-level table
  int Longest;                    // longest code length
  int Cap;                        // sub-tables reach no deeper than this many code bits
  const std::int32_t* PerLength;  // codes of each length, the unassigned ones among the longest
};

// Width of a sub-table opened for a code of length k below w code bits: the code's own bits,
// widened while the longer codes that follow would fill the larger table, within limit, and
// cut so that it does not reach past the end-of-block code's length (cap).
int SubTableWidth(int k, int w, std::int32_t remaining, const TableLimits& limits) {
  const int limit = limits.Longest - w < limits.LookupBits ? limits.Longest - w : limits.LookupBits;
  int j = k - w;
  if ((std::int32_t{1} << j) > remaining + 1) {
    std::int32_t free = (std::int32_t{1} << j) - (remaining + 1);
    ++j;
    for (int length = k + 1; j < limit; ++length) {
      free *= 2;
      if (limits.PerLength[length] >= free) break;
      free -= limits.PerLength[length];
      ++j;
    }
  }
  if (w + j > limits.Cap && w < limits.Cap) j = limits.Cap - w;
  return j;
}

// The symbols that have a code, in canonical order: by length, within a length by symbol.
class CanonicalSymbols {
 public:
  // False when a list longer than the stack's could not be allocated.
  bool List(std::span<const std::uint16_t> lengths, const CodeShape& shape) {
    const std::size_t coded = lengths.size() - static_cast<std::size_t>(shape.PerLength[0]);
    if (coded > StackSymbolCount) {
      Heap.reset(new (std::nothrow) std::uint16_t[coded]);
      if (!Heap) return false;
      Symbols = Heap.get();
    }
    std::size_t start[MaxCodeLength + 1] = {};
    std::size_t next = 0;
    for (int length = 1; length <= MaxCodeLength; ++length) {
      start[length] = next;
      next += static_cast<std::size_t>(shape.PerLength[length]);
    }
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
      if (lengths[symbol] != 0)
        Symbols[start[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);
    }
    return true;
  }

  std::uint16_t operator[](std::size_t index) const { return Symbols[index]; }

 private:
  std::uint16_t Stack[StackSymbolCount];
  std::unique_ptr<std::uint16_t[]> Heap;
  std::uint16_t* Symbols = Stack;
};

// One level of the table tree while codes are placed.
struct Level {
  DecodeEntry* Table;    // its cells
  int Width;             // index width j
  int Consumed;          // code bits w taken by the levels above
  std::uint32_t Prefix;  // the first w bits of the codes it holds
};

// Where the walk over the codes stands: the tables made so far, the levels from the first-level
// table down to the current one, and the current code, bit-reversed.
struct TableWalk {
  explicit TableWalk(DecodeEntry*& head) : Head(head) {}

  DecodeEntry*& Head;                 // the first-level table, the head of the chain
  DecodeEntry* LastHeader = nullptr;  // header of the table made last
  Level Levels[MaxCodeLength + 1];
  int Depth = -1;          // the current level; none yet
  int W = 0;               // code bits taken by the levels above the current one
  int Width = 0;           // index width of the current level
  std::uint32_t Code = 0;  // the current code

  // Every table of the build goes, and the caller gets none.
  TableResult Fail(TableResult result) {
    FreeDecodeTable(Head);
    Head = nullptr;
    return result;
  }
};

// Opens new tables until a code of length k fits the current one; remaining counts the codes of
// length k not yet placed, this one included. False when memory runs out.
bool Descend(TableWalk& walk, int k, std::int32_t remaining, const TableLimits& limits) {
  while (k > walk.W + walk.Width) {
    const int w = walk.W + walk.Width;
    const int j = walk.Depth < 0 ? limits.LookupBits : SubTableWidth(k, w, remaining, limits);
    assert(j >= 1 && j <= MaxTableBits);
    DecodeEntry* const table = NewTable(j);
    if (!table) return false;
    if (walk.LastHeader) {
      walk.LastHeader->link = table;
    } else {
      walk.Head = table;
    }
    walk.LastHeader = table - 1;
    if (walk.Depth >= 0) {
      // The link sits in the table above at the index of the code's bits that table takes.
      const Level& upper = walk.Levels[walk.Depth];
      DecodeEntry& link = upper.Table[(walk.Code & LowMask(w)) >> upper.Consumed];
      link.operation = static_cast<std::uint8_t>(OpLinkBase + j);
      link.bitCount = static_cast<std::uint8_t>(upper.Width);
      link.link = table;
    }
    walk.Levels[++walk.Depth] = Level{table, j, w, walk.Code & LowMask(w)};
    walk.W = w;
    walk.Width = j;
  }
  return true;
}

// The leaf of a symbol whose code leaves bitCount bits at its level; isSymbol false for an
// unassigned pattern. TableBadLengths for a symbol that needs bases and extra bits without them.
TableResult MakeLeaf(bool isSymbol, std::uint16_t symbol, int bitCount, std::uint16_t simpleCount,
                     std::span<const std::uint16_t> bases, std::span<const std::uint16_t> extraBits,
                     DecodeEntry& leaf) {
  leaf = DecodeEntry{};
  leaf.bitCount = static_cast<std::uint8_t>(bitCount);
  if (!isSymbol) {
    leaf.operation = OpInvalid;
  } else if (symbol < simpleCount) {
    leaf.operation = symbol < 256 ? OpLiteral : OpEndOfBlock;
    leaf.value = symbol;
  } else if (bases.empty() || extraBits.empty()) {
    return TableBadLengths;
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
  return TableComplete;
}

// Stores the leaf of the current code, of length k, in every cell of the current table whose
// low k - w bits are the code's own.
void Replicate(const TableWalk& walk, int k, const DecodeEntry& leaf) {
  // Locals, so that the stores of cells cannot be taken to change the walk.
  DecodeEntry* const cells = walk.Levels[walk.Depth].Table;
  const DecodeEntry cell = leaf;
  const std::uint32_t step = 1u << (k - walk.W);
  const std::uint32_t end = 1u << walk.Width;
  for (std::uint32_t i = walk.Code >> walk.W; i < end; i += step)
    cells[i] = cell;
}

// Leaves the tables whose prefix the current code no longer has; they stay in the chain.
void Ascend(TableWalk& walk) {
  while (walk.Depth > 0 && (walk.Code & LowMask(walk.W)) != walk.Levels[walk.Depth].Prefix) {
    --walk.Depth;
    walk.W = walk.Levels[walk.Depth].Consumed;
    walk.Width = walk.Levels[walk.Depth].Width;
  }
}

}  // namespace

TableResult BuildDecodeTable(std::span<const std::uint16_t> lengths, std::uint16_t simpleCount,
                             std::span<const std::uint16_t> bases,
                             std::span<const std::uint16_t> extraBits, DecodeEntry*& table,
                             std::int32_t& lookupBits) {
  assert(lengths.size() <= 0xFFFF);
  table = nullptr;

  CodeShape shape = ShapeOf(lengths);
  if ((shape.Result == TableBadLengths && shape.Longest == 0) || shape.NoCodes) {
    // A length above 16 or only codes of length 16; or no code at all.
    lookupBits = 0;
    return shape.Result;
  }
  if (lookupBits > MaxTableBits) lookupBits = MaxTableBits;
  if (lookupBits < shape.Shortest) lookupBits = shape.Shortest;
  if (lookupBits > shape.Longest) lookupBits = shape.Longest;
  if (shape.Result == TableBadLengths) return TableBadLengths;  // over-subscribed

  CanonicalSymbols sorted;
  if (!sorted.List(lengths, shape)) return TableNoMemory;
  // The unassigned patterns follow the real codes as codes of the longest length.
  const std::size_t coded = lengths.size() - static_cast<std::size_t>(shape.PerLength[0]);
  const std::size_t total = coded + static_cast<std::size_t>(shape.Unassigned);
  shape.PerLength[shape.Longest] += shape.Unassigned;
  std::int32_t remainingPerLength[MaxCodeLength + 1];
  for (int length = 0; length <= MaxCodeLength; ++length)
    remainingPerLength[length] = shape.PerLength[length];

  // Sub-tables of a literal/length alphabet reach no deeper than the end-of-block code's length,
  // which keeps the bits a lookup asks for close to that code's own when a block ends.
  const TableLimits limits{lookupBits, shape.Longest,
                           lengths.size() > 256 ? lengths[256] : MaxCodeLength, shape.PerLength};
  TableWalk walk(table);
  for (std::size_t index = 0; index < total; ++index) {
    const bool isSymbol = index < coded;
    const std::uint16_t symbol = isSymbol ? sorted[index] : 0;
    const int k = isSymbol ? lengths[symbol] : shape.Longest;
    if (!Descend(walk, k, remainingPerLength[k]--, limits)) return walk.Fail(TableNoMemory);
    DecodeEntry leaf;
    if (MakeLeaf(isSymbol, symbol, k - walk.W, simpleCount, bases, extraBits, leaf) !=
        TableComplete) {
      return walk.Fail(TableBadLengths);
    }
    Replicate(walk, k, leaf);
    walk.Code = NextReversedCode(walk.Code, k);
    Ascend(walk);
  }
  return shape.Result;
}

void FreeDecodeTable(DecodeEntry* table) {
  while (table) {
    DecodeEntry* const header = table - 1;
    table = header->link;
    delete[] header;
  }
}

}  // namespace archive
