// Encrypted archives made by other tools at test time (tests/data/make_tool_archives.py, password
// "secret"): traditional PKWARE encryption from Info-ZIP, 7-Zip and bsdtar, with and without data
// descriptors, and WinZip AES of 128, 192 and 256 bits from 7-Zip (AE-2) and bsdtar (AE-1, AE-2 for
// small files), over stored, deflated, bzip2 and LZMA entries. With the right password every entry
// comes out byte for byte; with a wrong one or none, no encrypted entry leaves a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/PasswordSource.h"
#include "archive/UnZipLib.h"
#include "archive/packdefs.h"
#include "archive/unzip.h"
#include "archive/unzip/encryption/ArchivePasswords.h"
#include "archive/unzip/encryption/TraditionalCipher.h"
#include "archive/unzip/encryption/WinZipAes.h"
#include "archive/unzip/input/HeldArchive.h"
#include "archive/unzip/output/OutputTree.h"
#include "testkit/ZipReader.h"
#include "tests/support/Sha256.h"
#include "tests/support/TestData.h"
#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

namespace fs = std::filesystem;

// Answers the batch's questions from a list, then has none; counts the questions.
class ScriptedPasswords : public PasswordSource {
 public:
  explicit ScriptedPasswords(std::vector<std::string> answers) : Answers(std::move(answers)) {}

  std::optional<Password> Ask(const std::string& archivePath, int attempt) override {
    Archives.push_back(archivePath);
    Attempts.push_back(attempt);
    if (Attempts.size() > Answers.size()) return std::nullopt;
    return Password(Answers[Attempts.size() - 1]);
  }

  std::vector<std::string> Answers;
  std::vector<std::string> Archives;
  std::vector<int> Attempts;
};

struct EncryptedArchive {
  const char* File;
  std::uint16_t Method;  // of the entries the tool compressed, as the AES block or header names it
  bool Aes;
};

void PrintTo(const EncryptedArchive& archive, std::ostream* out) {
  *out << archive.File;
}

const EncryptedArchive ToolEncryptedArchives[] = {
    {"infozip-encrypted.zip", Method::Deflated, false},
    {"infozip-zipcrypto-stored.zip", Method::Stored, false},  // descriptors: time's check byte
    {"infozip-zipcrypto-deflated.zip", Method::Deflated, false},
    {"7zz-zipcrypto-stored.zip", Method::Stored, false},  // no descriptors: CRC's check byte
    {"7zz-zipcrypto-deflated.zip", Method::Deflated, false},
    {"7zz-zipcrypto-bzip2.zip", Method::Bzip2, false},
    {"bsdtar-zipcrypto-stored.zip", Method::Stored, false},
    {"bsdtar-zipcrypto-deflated.zip", Method::Deflated, false},
    {"7zz-aes128-stored.zip", Method::Stored, true},
    {"7zz-aes192-stored.zip", Method::Stored, true},
    {"7zz-aes256-stored.zip", Method::Stored, true},
    {"7zz-aes256-deflated.zip", Method::Deflated, true},
    {"7zz-aes256-bzip2.zip", Method::Bzip2, true},
    {"7zz-aes192-lzma.zip", Method::Lzma, true},
    {"bsdtar-aes128-stored.zip", Method::Stored, true},
    {"bsdtar-aes256-stored.zip", Method::Stored, true},
    {"bsdtar-aes128-deflated.zip", Method::Deflated, true},
};

bool IsFile(const ZipEntry& entry) {
  return !entry.Name.empty() && entry.Name.back() != '/';
}

// No file of an encrypted entry, and no temporary file, is left below dir. An empty entry of the
// traditional cipher is the exception: a wrong password that passes its check byte by chance (one
// in 256) makes the empty file it holds whatever the password, as there is no data to check.
void ExpectNoEncryptedOutput(const std::vector<ZipEntry>& entries, const fs::path& dir) {
  for (const ZipEntry& entry : entries) {
    const bool unverifiable = entry.Method != Method::WinZipAes && entry.UncompressedSize == 0;
    if (IsFile(entry) && (entry.Flags & FlagEncrypted) && !unverifiable) {
      EXPECT_FALSE(fs::exists(dir / entry.Name)) << entry.Name;
    }
  }
  if (!fs::exists(dir)) return;
  for (const auto& file : fs::recursive_directory_iterator(dir)) {
    EXPECT_EQ(file.path().filename().string().find(".tmp"), std::string::npos) << file.path();
  }
}

class ToolEncryptedArchive : public testing::TestWithParam<EncryptedArchive> {};

TEST_P(ToolEncryptedArchive, RightPasswordExtractsEveryEntryByteForByte) {
  const EncryptedArchive& archive = GetParam();
  const std::string path = ToolArchive(archive.File);
  const std::vector<ZipEntry> entries = ReadZipDirectory(path);
  int encrypted = 0;
  for (const ZipEntry& entry : entries) {
    if (!(entry.Flags & FlagEncrypted)) continue;
    ++encrypted;
    EXPECT_EQ(entry.Method, archive.Aes ? Method::WinZipAes : entry.Method) << entry.Name;
  }
  ASSERT_GE(encrypted, 2) << "the tool encrypted too few entries";

  TempDir dir;
  MemoryLineList log;
  ScriptedPasswords passwords({"secret"});
  ASSERT_EQ(ExtractArchive(path, dir / "out", log, {}, &passwords), ResultOk);
  EXPECT_EQ(passwords.Attempts, std::vector<int>{1});  // asked once, for the whole archive
  EXPECT_EQ(passwords.Archives, std::vector<std::string>{path});
  const auto expected = ToolArchiveContent(archive.File);
  ASSERT_FALSE(expected.empty());
  for (const auto& [name, content] : expected) {
    SCOPED_TRACE(name);
    const Bytes got = ReadFileBytes(dir / ("out/" + name));
    EXPECT_EQ(got.size(), content.Size);
    EXPECT_EQ(Sha256Hex(got), content.Sha256);
  }
  for (const std::string& line : log.Lines) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
}

// Whether the password gets past the first filter of the encrypted entry (the check byte of the
// traditional cipher, the AES password verifier): a wrong one does so by chance now and then, the
// archives being encrypted anew, with random headers, whenever the tool data is made.
bool PassesFirstFilter(const std::string& path, const ZipEntry& entry,
                       const std::string& password) {
  const Bytes data = ReadEntryData(path, entry);
  const auto bytes =
      std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
  AesExtraField aes{};
  if (ReadAesExtraField(entry.Local.Extra, aes) == AesExtraResult::Found) {
    const std::size_t salt = AesSaltSize(aes.Strength);
    if (data.size() < salt + AesVerifierSize) return false;
    const WinZipAes cipher(bytes, aes.Strength, std::span(data.data(), salt));
    return cipher.VerifierMatches(
        std::span<const std::uint8_t, AesVerifierSize>(data.data() + salt, AesVerifierSize));
  }
  if (data.size() < TraditionalHeaderSize) return false;
  std::array<std::uint8_t, TraditionalHeaderSize> header;
  std::copy_n(data.begin(), TraditionalHeaderSize, header.begin());
  TraditionalCipher cipher(bytes);
  return cipher.DecryptHeader(
      header, TraditionalCheckByte(entry.Local.Flags, entry.Local.Crc ? entry.Local.Crc : entry.Crc,
                                   entry.Local.DosDateTime));
}

// A wrong password that no encrypted entry of the archive lets past its first filter.
std::string PlainlyWrongPassword(const std::string& path, const std::vector<ZipEntry>& entries) {
  for (int n = 0;; ++n) {
    const std::string candidate = "geheim" + std::to_string(n);
    if (std::ranges::none_of(entries, [&](const ZipEntry& entry) {
          return (entry.Flags & FlagEncrypted) && PassesFirstFilter(path, entry, candidate);
        })) {
      return candidate;
    }
  }
}

TEST_P(ToolEncryptedArchive, WrongOrNoPasswordLeavesNoFile) {
  const std::string path = ToolArchive(GetParam().File);
  const std::vector<ZipEntry> entries = ReadZipDirectory(path);
  {
    SCOPED_TRACE("no password source: refused as always");
    TempDir dir;
    MemoryLineList log;
    EXPECT_EQ(ExtractArchive(path, dir / "out", log), ResultEncrypted);
    ExpectNoEncryptedOutput(entries, dir / "out");
  }
  {
    SCOPED_TRACE("the user has none");
    TempDir dir;
    MemoryLineList log;
    ScriptedPasswords passwords({});
    EXPECT_EQ(ExtractArchive(path, dir / "out", log, {}, &passwords), ResultEncrypted);
    EXPECT_EQ(passwords.Attempts, std::vector<int>{1});  // not asked again after giving up
    ExpectNoEncryptedOutput(entries, dir / "out");
  }
  {
    SCOPED_TRACE("wrong three times");
    TempDir dir;
    MemoryLineList log;
    ScriptedPasswords passwords({"Secret", "secret ", "geheim"});
    const ResultCode result = ExtractArchive(path, dir / "out", log, {}, &passwords);
    // Refused once the third is plainly wrong; a password that passes the first filter by
    // chance fails on the CRC-32, the authentication code or the decoder instead.
    EXPECT_NE(result, ResultOk);
    EXPECT_LE(passwords.Attempts.size(), 3u);
    ExpectNoEncryptedOutput(entries, dir / "out");
  }
  {
    SCOPED_TRACE("wrong, then right");
    TempDir dir;
    MemoryLineList log;
    for (const ZipEntry& entry : entries) {
      if (entry.Flags & FlagEncrypted) {
        EXPECT_TRUE(PassesFirstFilter(path, entry, "secret"));
      }
    }
    ScriptedPasswords passwords({PlainlyWrongPassword(path, entries), "secret"});
    EXPECT_EQ(ExtractArchive(path, dir / "out", log, {}, &passwords), ResultOk);
    EXPECT_EQ(passwords.Attempts, (std::vector<int>{1, 2}));
  }
}

INSTANTIATE_TEST_SUITE_P(ToolArchives, ToolEncryptedArchive,
                         testing::ValuesIn(ToolEncryptedArchives),
                         [](const auto& info) { return IdentifierName(info.param.File); });

// A wrong password that passes the traditional check byte (one in 256 does) decrypts the data
// to garbage: the CRC-32 fails the entry and no file is left.
TEST(EncryptedArchives, WrongPasswordPassingTheCheckByteFailsOnTheCrc) {
  const std::string path = ToolArchive("7zz-zipcrypto-stored.zip");
  const ZipEntry entry = FindZipEntry(path, "text.txt");
  ASSERT_EQ(entry.Method, Method::Stored);
  std::string lucky;
  for (int i = 0; lucky.empty(); ++i) {
    const std::string candidate = "wrong" + std::to_string(i);
    std::array<std::uint8_t, TraditionalHeaderSize> header;
    std::copy_n(entry.Data.begin(), TraditionalHeaderSize, header.begin());
    TraditionalCipher cipher(
        std::span(reinterpret_cast<const std::uint8_t*>(candidate.data()), candidate.size()));
    if (cipher.DecryptHeader(
            header, TraditionalCheckByte(entry.Local.Flags, entry.Crc, entry.DosDateTime))) {
      lucky = candidate;
    }
  }
  TempDir dir;
  ScriptedPasswords source({lucky});
  ArchivePasswords passwords(&source, path);
  HeldArchive held(path);
  OutputTree tree(dir.Path().string());
  EXPECT_EQ(
      ExtractEntry(held, tree, dir.Path().string(), "text.txt", 0,
                   static_cast<std::int64_t>(entry.LocalHeaderOffset), EntryBounds{}, &passwords),
      ResultCrcError);
  EXPECT_EQ(source.Attempts, std::vector<int>{1});
  EXPECT_FALSE(fs::exists(dir / "text.txt"));
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

// The authentication code decides for AES: data changed behind the verifier, with the right
// password, fails the entry even where the method (stored) cannot notice, and leaves no file.
TEST(EncryptedArchives, AesDataChangedAfterTheVerifierFailsTheAuthentication) {
  for (const char* name : {"7zz-aes256-stored.zip", "bsdtar-aes128-stored.zip"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string copy = dir / "changed.zip";
    fs::copy_file(ToolArchive(name), copy);
    const ZipEntry entry = FindZipEntry(copy, "text.txt");
    ASSERT_GT(entry.Data.size(), 100u);
    Bytes bytes = ReadFileBytes(copy);
    bytes[entry.DataOffset + entry.Data.size() / 2] ^= 0x01;
    WriteFileBytes(copy, bytes);

    MemoryLineList log;
    ScriptedPasswords passwords({"secret"});
    EXPECT_NE(ExtractArchive(copy, dir / "out", log, {}, &passwords), ResultOk);
    EXPECT_FALSE(fs::exists(dir / "out/text.txt"));
    EXPECT_TRUE(fs::exists(dir / "out/small.txt"));  // the others are untouched
    EXPECT_EQ(passwords.Attempts, std::vector<int>{1});
  }
}

// Strong encryption (flag bit 6) is not decrypted: refused as an encrypted entry, without asking.
TEST(EncryptedArchives, StrongEncryptionIsRefusedWithoutAsking) {
  TempDir dir;
  const std::string copy = dir / "strong.zip";
  fs::copy_file(ToolArchive("7zz-zipcrypto-stored.zip"), copy);
  Bytes bytes = ReadFileBytes(copy);
  for (const ZipEntry& entry : ReadZipDirectory(copy)) {
    // The flags of the local header: six bytes behind its signature.
    bytes[entry.LocalHeaderOffset + 6] |= FlagStrongEncryption;
  }
  WriteFileBytes(copy, bytes);
  MemoryLineList log;
  ScriptedPasswords passwords({"secret"});
  EXPECT_EQ(ExtractArchive(copy, dir / "out", log, {}, &passwords), ResultEncrypted);
  EXPECT_TRUE(passwords.Attempts.empty());
  ExpectNoEncryptedOutput(ReadZipDirectory(copy), dir / "out");
}

}  // namespace
