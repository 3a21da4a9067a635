// The entry extraction driver's public face: one archive entry into one output file.
#pragma once

#include <cstdint>
#include <string>

#include "archive/packdefs.h"

// Extracts the entry whose local header lies at headerOffset in the archive into outputPath,
// or makes the directories of a directory entry (a path ending in '/', or attributes with the
// directory bit 0x10). Method, flags, sizes, CRC-32 and time come from the local header;
// directoryPackedSize, the compressed size the central directory records, is used only for a
// stored entry whose local header leaves its sizes to a data descriptor. A failed entry leaves no
// output file behind. Only one extraction runs at a time: a second call made meanwhile (from the
// message pump) gets ResultBusy.
ResultCode ExtractEntry(const std::string& archivePath, const std::string& outputPath,
                        std::uint16_t attributes, std::int32_t headerOffset,
                        std::uint32_t directoryPackedSize = 0);

// Bit m set: method m is supported (stored, shrunk, reduced 1-4, imploded, deflated).
std::uint32_t SupportedMethods();
