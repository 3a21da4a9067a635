// A temporary directory of its own for a test, a fuzz target or a benchmark.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

// A fresh directory, removed with everything in it when the object goes. Throws
// std::runtime_error when it cannot be made.
class TempDir {
 public:
  // Below the system's temporary directory.
  TempDir();
  // Below root, such as TmpfsRoot().
  explicit TempDir(const std::filesystem::path& root);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return Root; }
  std::string operator/(const std::string& name) const { return (Root / name).string(); }

  // Writes bytes to a file of that name in the directory and returns its path.
  std::string Write(const std::string& name, std::span<const std::uint8_t> bytes) const;

 private:
  std::filesystem::path Root;
};

// /dev/shm when the machine has it, else the system's temporary directory: files in memory, so
// that the fuzz targets and benchmarks measure the engine and not the disk.
std::filesystem::path TmpfsRoot();
