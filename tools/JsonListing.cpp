#include "tools/JsonListing.h"

#include <cstdio>
#include <ctime>

#include "archive/DosDateTime.h"
#include "archive/TextUtf8.h"
#include "archive/failure/FailureReason.h"
#include "archive/packdefs.h"

using namespace archive;

namespace {

constexpr std::uint32_t TypeBits = 0170000;
constexpr std::uint32_t DirectoryType = 0040000;

// text as a JSON string: quotes, backslashes and control characters escaped, bytes that are no
// UTF-8 as U+FFFD, so that the line stays valid JSON whatever a name holds.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x80) {
      const std::size_t length = WellFormedUtf8Length(text, at);
      if (length == 0) {
        out += "\\ufffd";
        ++at;
      } else {
        out.append(text.substr(at, length));
        at += length;
      }
      continue;
    }
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += static_cast<char>(byte);
    }
    ++at;
  }
  return out + "\"";
}

std::string Iso8601(std::time_t seconds, std::uint32_t nanoseconds) {
  std::tm utc{};
  if (!gmtime_r(&seconds, &utc)) return "null";
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string out = text;
  if (nanoseconds != 0) {
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%09u", nanoseconds);
    out += fraction;
  }
  return "\"" + out + "Z\"";
}

std::string ModificationTime(const ListedEntry& entry) {
  if (entry.ModifiedTime) {
    return Iso8601(static_cast<std::time_t>(entry.ModifiedTime->Seconds),
                   entry.ModifiedTime->Nanoseconds);
  }
  const DosDateTimeParts parts = DecodeDosDateTime(entry.DosDateTime);
  if (!IsValidDate(parts.Year, parts.Month, parts.Day) ||
      !IsValidTime(parts.Hour, parts.Minute, parts.Second)) {
    return "null";
  }
  std::tm local = LocalCalendarTime(parts);
  const std::time_t seconds = std::mktime(&local);
  return seconds == static_cast<std::time_t>(-1) ? "null" : Iso8601(seconds, 0);
}

std::string Encryption(const ListedEntry& entry) {
  if (!(entry.Flags & FlagEncrypted)) return "false";
  if (entry.Flags & FlagStrongEncryption) return "\"strong\"";
  if (entry.AesKeyBits != 0) return "\"aes-" + std::to_string(entry.AesKeyBits) + "\"";
  return "\"zipcrypto\"";
}

}  // namespace

std::string JsonEntryLine(const ListedEntry& entry, std::string_view linkTarget) {
  const bool link = IsLinkMode(entry.UnixMode);
  const bool directory = (!entry.Name.empty() && entry.Name.back() == '/') ||
                         (entry.UnixMode & TypeBits) == DirectoryType;
  const std::uint16_t method = entry.AesKeyBits != 0 ? entry.AesMethod : entry.Method;
  const std::string methodName = MethodName(method);
  std::string line = "{\"name\":" + JsonString(entry.Name);
  line += ",\"kind\":\"";
  line += link ? "link" : directory ? "directory" : "file";
  line += "\",\"size\":" + std::to_string(entry.UnpackedSize);
  line += ",\"compressed_size\":" + std::to_string(entry.PackedSize);
  line += ",\"method\":" + std::to_string(method);
  line += ",\"method_name\":" + (methodName.empty() ? "null" : JsonString(methodName));
  line += ",\"crc32\":" + std::to_string(entry.Crc);
  line += ",\"mtime\":" + ModificationTime(entry);
  line += ",\"encrypted\":" + Encryption(entry);
  line += ",\"link_target\":" + (link ? JsonString(linkTarget) : std::string("null"));
  line += ",\"unix_mode\":" + (entry.UnixMode != 0 ? std::to_string(entry.UnixMode) : "null");
  return line + "}";
}
