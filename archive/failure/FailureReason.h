// Why an entry or an archive failed, finer than its result code: what went wrong and its detail
// (the method, the system's error, the part of a set that is missing), and the German line the
// front ends show for it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "archive/packdefs.h"

namespace archive {

enum class FailureKind : std::uint8_t {
  None,
  // The data
  CrcMismatch,           // the output's CRC-32 differs from the one recorded
  CrcMismatchEncrypted,  // the same for decrypted data: damaged, or a password that passed the
                         // one-byte check by chance
  DamagedData,           // the compressed data breaks its method's rules
  DataCutShort,          // the entry's data ends before its decoder does
  MoreOutputThanDeclared,
  OverlappingData,    // the entry's bytes reach into another entry's or the directory's
  BadLocalHeader,     // no local header where the directory says, or a contradictory one
  UnsupportedMethod,  // Method: no decoder for it, or for this variant of it
  AesFieldMissing,    // method 99 without the block that names the real method
  OutOfMemory,
  // Encryption
  NoPassword,
  WrongPassword,
  AuthenticationFailed,  // the WinZip AES authentication code does not match: the data changed
  StrongEncryption,
  // The name and its place
  PathOutsideTarget,  // a ".." component
  NameEmpty,
  PathTooLong,
  LinkInTheWay,           // Detail: the level of the path that is a symbolic link
  NotADirectoryInTheWay,  // Detail: the level of the path that is a file
  DirectoryInTheWay,      // a directory stands where the file would go
  NotReplaceable,         // the file there is write-protected, or is the archive itself
  CreateFailed,           // SystemError: the output file or a directory could not be made
  WriteFailed,            // SystemError
  // The run
  Stopped,
  KeptExisting,  // no failure: a file stood under the entry's name and was left as it was
  NoSuchEntry,   // Detail: a name asked for that the archive does not hold
  // The archive as a whole
  NotAnArchive,
  ArchiveUnreadable,  // SystemError
  NoEntries,
  DirectoryDamaged,  // the central directory ends at a bad record: entries behind it are missing
  NoDirectory,       // no usable central directory: extracted by the local headers
  DirectoryMissing,  // no usable central directory, where only one will do
  MissingPart,       // Detail: the file of a split or cut archive that is not there
};

struct FailureReason {
  FailureReason() = default;
  FailureReason(FailureKind kind, std::uint16_t method = 0, int systemError = 0,
                std::string detail = {})
      : Kind(kind), Method(method), SystemError(systemError), Detail(std::move(detail)) {}

  FailureKind Kind = FailureKind::None;
  std::uint16_t Method = 0;  // UnsupportedMethod
  int SystemError = 0;       // errno of CreateFailed, WriteFailed, ArchiveUnreadable; 0 unknown
  std::string Detail;

  bool operator==(const FailureReason&) const = default;
};

// The reason of a failure that nothing more precise was noted for, from its result code.
FailureReason ReasonOfResult(ResultCode result);

// The reason in German as a user reads it, without a prefix: "Prüfsumme falsch (Daten
// beschädigt)", "Verfahren PPMd (98) wird nicht unterstützt". The system's error text is
// strerror's, in the language of the locale.
std::string ReasonText(const FailureReason& reason);

// The reason lines of a log, below an entry's line and below an archive's line.
inline constexpr const char* EntryReasonPrefix = "      Grund: ";
inline constexpr const char* ArchiveReasonPrefix = "   Grund: ";

// The usual name of a compression method ("Deflate", "PPMd"); empty for a number without one.
std::string MethodName(std::uint16_t method);

}  // namespace archive
