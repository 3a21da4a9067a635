// Where the engine tests find their data: the fixtures of tests/data/legacy, tests/data/methods and
// tests/data/last-byte, and the archives that other tools made at test time
// (tests/data/make_tool_archives.py) with their manifests and the sources their entries were made
// from.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testkit/Bytes.h"

// A file of tests/data/legacy, named relative to it.
std::string LegacyFile(const std::string& name);

// A file of tests/data/methods (real archives of the zstd and xz methods), named relative to it.
std::string MethodFile(const std::string& name);

// A file of tests/data/last-byte (streams that end in their entry's last byte, and the manifest
// of what they extract to), named relative to it.
std::string LastByteFile(const std::string& name);

// An archive of the tool data, by its file name.
std::string ToolArchive(const std::string& name);

// Any other file of the tool data, named relative to it: the manifests (directory.tsv,
// content.tsv, features.tsv) and the archives of features/.
std::string ToolDataFile(const std::string& name);

// The source file a tool archive's entry was made from.
Bytes ToolSource(const std::string& name);

// The rows of a file of tab-separated values, each split into its fields. Throws
// std::runtime_error when the file cannot be read.
std::vector<std::vector<std::string>> ReadTsv(const std::string& path);

// What a file entry of a tool archive extracts to, as content.tsv records it.
struct ExpectedFile {
  std::string Sha256;  // of the content, in hex
  std::uint64_t Size;
};

// The file entries of a tool archive by name, from content.tsv (archive, entry name, SHA-256 of
// the content, size).
std::map<std::string, ExpectedFile> ToolArchiveContent(const std::string& archive);
