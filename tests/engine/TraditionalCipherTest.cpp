// The traditional cipher against stored entries that Info-ZIP zip, 7zz and bsdtar encrypted with
// the password "secret": the decrypted data must be the source file, and a wrong password must
// fail the header check nearly always and never give the source.
#include "archive/unzip/encryption/TraditionalCipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "archive/Password.h"
#include "archive/packdefs.h"
#include "testkit/ZipReader.h"
#include "tests/support/TestData.h"
#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

const Password Secret("secret");

std::span<std::uint8_t, TraditionalHeaderSize> HeaderOf(Bytes& data) {
  return std::span<std::uint8_t, TraditionalHeaderSize>(data.data(), TraditionalHeaderSize);
}

// From the local header, as an extraction reads it.
std::uint8_t CheckByteOf(const ZipEntry& entry) {
  return TraditionalCheckByte(entry.Local.Flags, entry.Local.Crc, entry.Local.DosDateTime);
}

// zip encrypts as it writes and sets flag bit 3 (the check byte is the time's), 7zz writes no
// descriptors (the CRC-32's), bsdtar sets bit 3 and leaves the CRC-32 out of the local header.
TEST(TraditionalCipher, StoredToolEntriesDecryptToTheirSources) {
  int byCrc = 0, byTime = 0;
  for (const char* archive : {"infozip-zipcrypto-stored.zip", "7zz-zipcrypto-stored.zip",
                              "bsdtar-zipcrypto-stored.zip"}) {
    for (ZipEntry& entry : ReadZipEntries(ToolArchive(archive))) {
      SCOPED_TRACE(std::string(archive) + ": " + entry.Name);
      ASSERT_EQ(entry.Local.Method, Method::Stored);
      if (!(entry.Local.Flags & FlagEncrypted)) continue;  // bsdtar leaves empty files unencrypted
      ASSERT_GE(entry.Data.size(), TraditionalHeaderSize);
      TraditionalCipher cipher(Secret.Data());
      EXPECT_TRUE(cipher.DecryptHeader(HeaderOf(entry.Data), CheckByteOf(entry)));
      std::span<std::uint8_t> body = std::span(entry.Data).subspan(TraditionalHeaderSize);
      DecryptInPieces(cipher, body);
      EXPECT_TRUE(std::ranges::equal(body, ToolSource(entry.Name)));
      if (entry.Local.Flags & FlagDataDescriptor) {
        ++byTime;
      } else {
        ++byCrc;
      }
    }
  }
  EXPECT_GT(byCrc, 0);
  EXPECT_GT(byTime, 0);
}

// A wrong password leaves a random check byte: about one in 256 passes. Those that pass decrypt
// to garbage.
TEST(TraditionalCipher, WrongPasswordsFailTheCheckNearlyAlwaysAndNeverDecrypt) {
  const ZipEntry small = FindZipEntry(ToolArchive("7zz-zipcrypto-stored.zip"), "small.txt");
  const Bytes source = ToolSource("small.txt");

  std::vector<std::string> wrong = {
      "", "Secret", "secret ", " secret", "secre", "secrets", std::string("secret\0", 7)};
  for (int i = 0; i < 2048; ++i)
    wrong.push_back("wrong-" + std::to_string(i));
  int passed = 0;
  for (const std::string& password : wrong) {
    Bytes data = small.Data;
    TraditionalCipher cipher(Password(password).Data());
    if (!cipher.DecryptHeader(HeaderOf(data), CheckByteOf(small))) continue;
    ++passed;
    std::span<std::uint8_t> body = std::span(data).subspan(TraditionalHeaderSize);
    cipher.Decrypt(body);
    EXPECT_FALSE(std::ranges::equal(body, source)) << password;
  }
  EXPECT_LT(passed, 40) << "of " << wrong.size();  // about 8 expected
}

}  // namespace
