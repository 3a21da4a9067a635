// Whole files read and written in one step; both throw std::runtime_error when they fail.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "testkit/Bytes.h"

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, std::span<const std::uint8_t> data);
