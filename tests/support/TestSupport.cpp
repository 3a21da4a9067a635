#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "archive/unzip/Crc32.h"
#include "archive/unzip/DecodeSession.h"
#include "platform/FileIo.h"

using namespace archive;

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kavtest-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  Root = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only or odd entries behind; make the tree removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(Root, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(Root, ignored);
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + path);
  // In one read: the suites compare many large outputs.
  Bytes bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) throw std::runtime_error("cannot read " + path);
  return bytes;
}

void WriteFileBytes(const std::string& path, std::span<const std::uint8_t> data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes ToBytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

std::uint32_t Crc32Of(std::span<const std::uint8_t> data) {
  return ~Crc32UpdateBytewise(0xFFFFFFFF, data.data(), data.size());
}

BitWriter& BitWriter::Bits(std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) {
    if (Count % 8 == 0) Data.push_back(0);
    if ((value >> i) & 1) Data.back() |= static_cast<std::uint8_t>(1u << (Count % 8));
    ++Count;
  }
  return *this;
}

BitWriter& BitWriter::Code(std::uint32_t code, int length) {
  for (int i = length - 1; i >= 0; --i)
    Bits((code >> i) & 1, 1);
  return *this;
}

BitWriter& BitWriter::AlignToByte() {
  Count = (Count + 7) / 8 * 8;
  return *this;
}

Bytes BitWriter::Finish() const {
  return Data;
}

DecoderOutcome RunDecoder(const DecoderInput& input, const Decoder& decoder) {
  Bytes archive = input.Data;
  archive.insert(archive.end(), input.Trailing.begin(), input.Trailing.end());
  EntryData entry;
  entry.CompressedSize = input.CompressedSize < 0 ? static_cast<std::int32_t>(input.Data.size())
                                                  : input.CompressedSize;
  entry.UncompressedSize = input.UncompressedSize;
  entry.Flags = input.EntryFlags;

  DecodeRun run(input.ReadAhead);
  DecoderOutcome outcome;
  const DecodeOutcome decoded = run.Decode(ArchiveSource::FromMemory(archive), entry,
                                           OutputSink::ToMemory(outcome.Output), decoder);
  outcome.Result = decoded.Result;
  outcome.Crc = decoded.Crc;
  // The state as the decoder left it, without the buffers, which belong to the run.
  outcome.State = std::make_unique<StreamState>(run.State());
  StreamState& state = *outcome.State;
  state.Window = state.ReadAhead.Buffer = state.InflateArea = state.WriteBehind.Buffer = nullptr;
  return outcome;
}
