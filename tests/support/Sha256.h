// SHA-256, for comparing extracted files with the digests of their sources.
#pragma once

#include <cstdint>
#include <span>
#include <string>

std::string Sha256Hex(std::span<const std::uint8_t> data);
