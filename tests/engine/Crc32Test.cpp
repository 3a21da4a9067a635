#include "archive/unzip/Crc32.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

std::uint32_t Crc32(std::string_view text) {
  const Bytes data = ToBytes(text);
  return ~Crc32Update(0xFFFFFFFF, data.data(), data.size());
}

TEST(Crc32, KnownValues) {
  EXPECT_EQ(Crc32(""), 0x00000000u);
  EXPECT_EQ(Crc32("a"), 0xE8B7BE43u);
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
  const Bytes zeros(1 << 20, 0);
  EXPECT_EQ(~Crc32Update(0xFFFFFFFF, zeros.data(), zeros.size()), 0xA738EA1Cu);
}

TEST(Crc32, TableHoldsTheStandardValues) {
  EXPECT_EQ(CrcTable[0], 0x00000000u);
  EXPECT_EQ(CrcTable[1], 0x77073096u);
  EXPECT_EQ(CrcTable[128], 0xEDB88320u);
  EXPECT_EQ(CrcTable[255], 0x2D02EF8Du);
}

// The folding and slicing paths must give the byte-wise register for every length, alignment and
// split of the data, since the driver feeds the CRC in blocks of any size.
TEST(Crc32, FastPathsMatchBytewiseForAnyLengthAndAlignment) {
  std::mt19937 random(12345);
  Bytes data(5000);
  for (auto& b : data)
    b = static_cast<std::uint8_t>(random());
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t length : {0u, 1u, 7u, 15u, 16u, 17u, 63u, 64u, 65u, 127u, 128u, 129u, 255u,
                               1000u, 4095u, 4096u, 4971u}) {
      if (offset + length > data.size()) continue;
      SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << length);
      const std::uint32_t start = static_cast<std::uint32_t>(random());
      EXPECT_EQ(Crc32Update(start, data.data() + offset, length),
                Crc32UpdateBytewise(start, data.data() + offset, length));
    }
  }
}

TEST(Crc32, SplitUpdatesEqualOneUpdate) {
  Bytes data(70000);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  const std::uint32_t whole = Crc32Update(0xFFFFFFFF, data.data(), data.size());
  std::uint32_t split = 0xFFFFFFFF;
  for (std::size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 + 1) {
    const std::size_t n = std::min(step, data.size() - at);
    split = Crc32Update(split, data.data() + at, n);
  }
  EXPECT_EQ(split, whole);
}

}  // namespace
