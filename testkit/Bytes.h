// Byte buffers as the tests, fuzz targets and benchmarks build and compare them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(std::string_view text);

// The parts one after the other.
Bytes Concat(std::initializer_list<Bytes> parts);

// Appends a little-endian field, as the records of an archive hold them.
void PutU16(Bytes& out, std::uint16_t value);
void PutU32(Bytes& out, std::uint32_t value);
void PutU64(Bytes& out, std::uint64_t value);

// CRC-32 of data, computed one table step per byte: a reference apart from the engine's fast
// paths.
std::uint32_t Crc32Of(std::span<const std::uint8_t> data);

// The low bytes of a Mersenne Twister seeded with seed: the same bytes on every run.
Bytes RandomBytes(std::size_t size, std::uint32_t seed);
