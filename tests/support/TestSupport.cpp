#include "tests/support/TestSupport.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "platform/FileTime.h"

using namespace archive;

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

DecoderOutcome RunDecoder(const DecoderInput& input, std::uint16_t method) {
  return RunDecoder(input, [method](StreamState& state) { return DecodeEntryData(state, method); });
}

Bytes ToolOutput(const std::string& command, const Bytes& input) {
  const TempDir dir;
  const std::string in = dir.Write("in", input);
  const std::string out = dir / "out";
  const std::string line = command + " < '" + in + "' > '" + out + "'";
  if (std::system(line.c_str()) != 0) throw std::runtime_error("failed: " + command);
  return ReadFileBytes(out);
}

TimeZoneScope::TimeZoneScope(const char* zone) {
  if (const char* old = std::getenv("TZ")) Saved = old;
  ::setenv("TZ", zone, 1);
  platform::ReloadTimeZone();
}

TimeZoneScope::~TimeZoneScope() {
  if (Saved) {
    ::setenv("TZ", Saved->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  platform::ReloadTimeZone();
}

std::set<std::string> TreeOf(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::set<std::string> tree;
  if (!fs::exists(root)) return tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    tree.insert(fs::relative(item.path(), root).string() + (item.is_directory() ? "/" : ""));
  }
  return tree;
}

std::string CamelCaseName(std::string_view description) {
  std::string name;
  bool upper = true;
  for (const char c : description) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte)) name += upper ? static_cast<char>(std::toupper(byte)) : c;
    upper = !std::isalnum(byte);
  }
  return name;
}

std::string IdentifierName(std::string_view fileName) {
  std::string name(fileName);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}
