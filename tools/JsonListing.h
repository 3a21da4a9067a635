// The listing for scripts, list --json: one JSON object per entry and line.
#pragma once

#include <string>
#include <string_view>

#include "archive/LineList.h"

// The entry as one line of JSON (without the line break): name (as decoded), kind ("file",
// "directory", "link"), size, compressed_size, method and method_name (the method of the data,
// inside an AES encryption too), crc32, mtime (ISO 8601 in UTC: the exact time where the archive
// holds one, else the DOS stamp taken as local time; null for a stamp that is no date), encrypted
// (false, "zipcrypto", "aes-128", "aes-192", "aes-256" or "strong"), link_target (null but for a
// link), unix_mode (null for entries not made on Unix).
std::string JsonEntryLine(const archive::ListedEntry& entry, std::string_view linkTarget);
