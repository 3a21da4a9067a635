// Central directory reader: tells whether a file is a ZIP archive and hands out the entries of
// its central directory one at a time through a ZipDirCursor.
//
// A directory of less than DirectoryCap bytes is read whole and the archive closed at once; a
// larger one is read through a DirectoryCap-byte window that slides forward during the walk,
// with the archive open until the cursor is closed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/EndRecord.h"
#include "archive/packdefs.h"
#include "archive/source/ArchiveParts.h"

namespace archive {

// Directory bytes held in memory at most; also the value of BufferSize that means capped mode.
inline constexpr std::uint16_t DirectoryCap = 64000;

// An archive whose end record has been found: where its directory lies, for the walks over it.
struct LocatedDirectory {
  std::shared_ptr<ArchiveParts> Archive;  // the archive's files, open
  DirectoryPlace Place;
};

// Opens the archive (with the other parts of a split set) and finds its end record and the
// directory it leads to. 0: found; -1: the archive cannot be opened or read, is empty or has no
// end record, or no directory can lie where it says; -2: the end record lies less than 46 bytes
// from the start of the file.
// opened, when given, is the archive opened already (IsZipArchive's), used in place of a new open.
int LocateZipDirectory(const std::string& path, LocatedDirectory& located,
                       std::shared_ptr<ArchiveParts> opened = {});

// Loads the located directory and decodes the first entry. 0: the first entry is in the cursor;
// 1: the directory holds no decodable first record; -1: it cannot be read. On every result but 0
// the cursor is closed.
int OpenZipDirectory(const LocatedDirectory& located, ZipDirCursor& cursor);

// Both steps: opens the archive, finds its end record, loads the directory and decodes the first
// entry; the results of either.
int OpenZipDirectory(const std::string& path, ZipDirCursor& cursor);

// Decodes the next record. 0: next entry in the cursor; 1: the directory ended, or the record is
// bad or unreadable, and the cursor has been closed (End tells which); -2: no directory is open.
int NextZipEntry(ZipDirCursor& cursor);

// Releases the buffer and, in capped mode, closes the archive. Harmless on a closed cursor.
void CloseZipDirectory(ZipDirCursor& cursor);

// Decodes the record at Position (refilling the window first in capped mode): 0 or 1 as for
// NextZipEntry, but without closing the cursor.
int DecodeDirRecord(ZipDirCursor& cursor);

// True when the file starts with a local file header, or when one follows the DOS image of an
// executable stub (a self-extracting archive). Never fails: every error answers false.
// opened, when given, receives the archive as it was opened for the look, for what follows.
bool IsZipArchive(const std::string& path, std::shared_ptr<ArchiveParts>* opened = nullptr);

}  // namespace archive
