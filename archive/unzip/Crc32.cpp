// Three ways to the same register value: carry-less multiplication folding 64 bytes per step on
// processors that have it (128 bytes on 32-byte registers where the processor multiplies on
// them), slicing by 8 tables elsewhere, and one table step per byte for the last few bytes.
#include "archive/unzip/Crc32.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace archive {

#define KAV_CRC_CLMUL 1
#endif

namespace {

// Slicing tables: SliceTables[k][b] is the register contribution of byte b followed by k zero
// bytes, so eight bytes are folded with eight lookups.
constexpr std::array<std::array<std::uint32_t, 256>, 8> MakeSliceTables() {
  std::array<std::array<std::uint32_t, 256>, 8> tables{};
  tables[0] = MakeCrcTable();
  for (int k = 1; k < 8; ++k) {
    for (int b = 0; b < 256; ++b) {
      const std::uint32_t prev = tables[k - 1][b];
      tables[k][b] = (prev >> 8) ^ tables[0][prev & 0xFF];
    }
  }
  return tables;
}

constexpr auto SliceTables = MakeSliceTables();

std::uint32_t Crc32Slice8(std::uint32_t crc, const std::uint8_t* data, std::size_t n) {
  while (n >= 8) {
    std::uint32_t low, high;
    std::memcpy(&low, data, 4);
    std::memcpy(&high, data + 4, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    low = __builtin_bswap32(low);
    high = __builtin_bswap32(high);
#endif
    low ^= crc;
    crc = SliceTables[7][low & 0xFF] ^ SliceTables[6][(low >> 8) & 0xFF] ^
          SliceTables[5][(low >> 16) & 0xFF] ^ SliceTables[4][low >> 24] ^
          SliceTables[3][high & 0xFF] ^ SliceTables[2][(high >> 8) & 0xFF] ^
          SliceTables[1][(high >> 16) & 0xFF] ^ SliceTables[0][high >> 24];
    data += 8;
    n -= 8;
  }
  return Crc32UpdateBytewise(crc, data, n);
}

#ifdef KAV_CRC_CLMUL

// x^n mod P in plain bit order (bit d is the coefficient of x^d), P = 0x104C11DB7.
constexpr std::uint64_t PowerOfXModP(int n) {
  std::uint64_t r = 1;
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r & 0x100000000ull) r ^= 0x104C11DB7ull;
  }
  return r;
}

// Reflects a remainder of degree below 32 into a 64-bit operand: coefficient x^d to bit 63 - d.
// A carry-less product of two such reflected operands then lands one bit short of the 128-bit
// reflected frame, which the constants absorb by using one power of x less.
constexpr std::uint64_t Reflect64(std::uint64_t remainder) {
  std::uint64_t r = 0;
  for (int d = 0; d < 32; ++d) {
    if (remainder & (1ull << d)) r |= 1ull << (63 - d);
  }
  return r;
}

// Folding a 128-bit block T bits forward: its first (low) half is multiplied by x^(T+64) and its
// second half by x^T, both modulo P.
constexpr std::uint64_t FoldHigh(int t) {
  return Reflect64(PowerOfXModP(t + 63));
}
constexpr std::uint64_t FoldLow(int t) {
  return Reflect64(PowerOfXModP(t - 1));
}

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i block, __m128i constants,
                                                           __m128i next) {
  const __m128i high = _mm_clmulepi64_si128(block, constants, 0x00);
  const __m128i low = _mm_clmulepi64_si128(block, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// Folds a whole number of 16-byte blocks (at least 64 bytes) down to one block, then finishes
// that block with the table: the folded block carries the same remainder as all the data it
// stands for.
__attribute__((target("pclmul,sse2"))) std::uint32_t Crc32Clmul(std::uint32_t crc,
                                                                const std::uint8_t* data,
                                                                std::size_t blocks) {
  const __m128i by512 =
      _mm_set_epi64x(static_cast<long long>(FoldLow(512)), static_cast<long long>(FoldHigh(512)));
  const __m128i by128 =
      _mm_set_epi64x(static_cast<long long>(FoldLow(128)), static_cast<long long>(FoldHigh(128)));
  auto load = [](const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = load(data + 16);
  __m128i x2 = load(data + 32);
  __m128i x3 = load(data + 48);
  data += 64;
  blocks -= 4;
  while (blocks >= 4) {
    x0 = Fold(x0, by512, load(data));
    x1 = Fold(x1, by512, load(data + 16));
    x2 = Fold(x2, by512, load(data + 32));
    x3 = Fold(x3, by512, load(data + 48));
    data += 64;
    blocks -= 4;
  }
  x1 = Fold(x0, by128, x1);
  x2 = Fold(x1, by128, x2);
  x0 = Fold(x2, by128, x3);
  while (blocks > 0) {
    x0 = Fold(x0, by128, load(data));
    data += 16;
    --blocks;
  }
  std::uint8_t folded[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), x0);
  return Crc32Slice8(0, folded, sizeof folded);
}

// The same folding on 32-byte registers, two 16-byte blocks side by side in each, 128 bytes per
// step (at least 128 bytes): the products of both halves come from one instruction, twice as
// many per cycle as above. The eight blocks the four registers hold at the end are folded into
// one in the order of the data, and the rest goes on as above.
#define KAV_CRC_WIDE __attribute__((target("vpclmulqdq,avx2,pclmul")))

KAV_CRC_WIDE inline __m256i LoadWide(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

KAV_CRC_WIDE inline __m256i FoldWide(__m256i block, __m256i constants, __m256i next) {
  const __m256i high = _mm256_clmulepi64_epi128(block, constants, 0x00);
  const __m256i low = _mm256_clmulepi64_epi128(block, constants, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(high, low), next);
}

KAV_CRC_WIDE std::uint32_t Crc32Vpclmul(std::uint32_t crc, const std::uint8_t* data,
                                        std::size_t blocks) {
  const __m256i by1024 = _mm256_set_epi64x(
      static_cast<long long>(FoldLow(1024)), static_cast<long long>(FoldHigh(1024)),
      static_cast<long long>(FoldLow(1024)), static_cast<long long>(FoldHigh(1024)));
  __m256i y0 = _mm256_xor_si256(LoadWide(data),
                                _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc))));
  __m256i y1 = LoadWide(data + 32);
  __m256i y2 = LoadWide(data + 64);
  __m256i y3 = LoadWide(data + 96);
  data += 128;
  blocks -= 8;
  while (blocks >= 8) {
    y0 = FoldWide(y0, by1024, LoadWide(data));
    y1 = FoldWide(y1, by1024, LoadWide(data + 32));
    y2 = FoldWide(y2, by1024, LoadWide(data + 64));
    y3 = FoldWide(y3, by1024, LoadWide(data + 96));
    data += 128;
    blocks -= 8;
  }
  const __m128i by128 =
      _mm_set_epi64x(static_cast<long long>(FoldLow(128)), static_cast<long long>(FoldHigh(128)));
  __m128i x = _mm256_castsi256_si128(y0);
  x = Fold(x, by128, _mm256_extracti128_si256(y0, 1));
  x = Fold(x, by128, _mm256_castsi256_si128(y1));
  x = Fold(x, by128, _mm256_extracti128_si256(y1, 1));
  x = Fold(x, by128, _mm256_castsi256_si128(y2));
  x = Fold(x, by128, _mm256_extracti128_si256(y2, 1));
  x = Fold(x, by128, _mm256_castsi256_si128(y3));
  x = Fold(x, by128, _mm256_extracti128_si256(y3, 1));
  while (blocks > 0) {
    x = Fold(x, by128, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data)));
    data += 16;
    --blocks;
  }
  std::uint8_t folded[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), x);
  return Crc32Slice8(0, folded, sizeof folded);
}

const bool HasClmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
const bool HasVpclmul =
    HasClmul && __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2");

#endif

}  // namespace

std::uint32_t Crc32UpdateBytewise(std::uint32_t crc, const std::uint8_t* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    crc = CrcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

std::uint32_t Crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t n) {
#ifdef KAV_CRC_CLMUL
  if (HasClmul && n >= 64) {
    const std::size_t blocks = n / 16;
    crc = HasVpclmul && n >= 128 ? Crc32Vpclmul(crc, data, blocks) : Crc32Clmul(crc, data, blocks);
    data += blocks * 16;
    n -= blocks * 16;
  }
#endif
  return Crc32Slice8(crc, data, n);
}

}  // namespace archive
