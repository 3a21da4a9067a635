// WinZip AES against entries that 7zz (AE-2) and bsdtar (AE-1) encrypted with the password
// "secret": stored entries decrypt to their sources and authenticate, deflated ones authenticate
// and fail once damaged. Key material that Python's hashlib derived independently pins the
// derivation, the counter and the authentication key, and a wrong password whose verifier matches
// by chance is caught by the authentication code. Block 0x9901 is read from real and crafted
// extra fields.
#include "archive/ExtraField.h"
#include "archive/unzip/encryption/WinZipAes.h"

#include <gtest/gtest.h>
#include <nettle/aes.h>
#include <nettle/hmac.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "archive/Password.h"
#include "archive/packdefs.h"
#include "testkit/ZipReader.h"
#include "tests/support/TestData.h"
#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

const Password Secret("secret");

// An AES entry's data: salt, verifier, encrypted data, authentication code. The data must hold
// at least salt, verifier and code.
struct AesParts {
  std::span<const std::uint8_t> Salt;
  std::span<const std::uint8_t, AesVerifierSize> Verifier;
  std::span<std::uint8_t> Body;
  std::span<const std::uint8_t, AesAuthCodeSize> Code;
};

AesParts Split(Bytes& data, AesStrength strength) {
  const std::size_t salt = AesSaltSize(strength);
  const std::size_t body = data.size() - salt - AesVerifierSize - AesAuthCodeSize;
  return {std::span(data).first(salt), std::span(data).subspan(salt).first<AesVerifierSize>(),
          std::span(data).subspan(salt + AesVerifierSize, body),
          std::span(data).last<AesAuthCodeSize>()};
}

bool HoldsSaltVerifierAndCode(const Bytes& data, AesStrength strength) {
  return data.size() >= AesSaltSize(strength) + AesVerifierSize + AesAuthCodeSize;
}

// Decrypts an entry's data as a whole and checks its authentication code.
bool DecryptsAndAuthenticates(Bytes data, AesStrength strength, const Password& password) {
  const AesParts parts = Split(data, strength);
  WinZipAes aes(password.Data(), strength, parts.Salt);
  aes.Decrypt(parts.Body);
  return aes.Authenticate(parts.Code);
}

Bytes FromHex(std::string_view hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), 0, 16)));
  return bytes;
}

TEST(WinZipAes, StoredToolEntriesDecryptToTheirSources) {
  struct Case {
    const char* Archive;
    AesStrength Strength;
    std::uint16_t Version;
  };
  const Case cases[] = {
      {"7zz-aes128-stored.zip", AesStrength::Aes128, AesVersionAe2},
      {"7zz-aes192-stored.zip", AesStrength::Aes192, AesVersionAe2},
      {"7zz-aes256-stored.zip", AesStrength::Aes256, AesVersionAe2},
      {"bsdtar-aes128-stored.zip", AesStrength::Aes128, AesVersionAe1},
      {"bsdtar-aes256-stored.zip", AesStrength::Aes256, AesVersionAe1},
  };
  for (const Case& c : cases) {
    int decrypted = 0;
    for (ZipEntry& entry : ReadZipEntries(ToolArchive(c.Archive))) {
      SCOPED_TRACE(std::string(c.Archive) + ": " + entry.Name);
      AesExtraField field{};
      const AesExtraResult found = ReadAesExtraField(entry.Local.Extra, field);
      if (!(entry.Local.Flags & FlagEncrypted)) {  // bsdtar leaves empty files unencrypted
        EXPECT_EQ(found, AesExtraResult::Absent);
        continue;
      }
      ASSERT_EQ(entry.Local.Method, Method::WinZipAes);
      ASSERT_EQ(found, AesExtraResult::Found);
      // bsdtar writes AE-2 for files under 20 bytes, whose CRC-32 would give too much away.
      EXPECT_EQ(field.VendorVersion, entry.UncompressedSize < 20 ? AesVersionAe2 : c.Version);
      EXPECT_EQ(field.Strength, c.Strength);
      EXPECT_EQ(field.Method, Method::Stored);
      ASSERT_TRUE(HoldsSaltVerifierAndCode(entry.Data, c.Strength));

      const AesParts parts = Split(entry.Data, c.Strength);
      WinZipAes aes(Secret.Data(), c.Strength, parts.Salt);
      EXPECT_TRUE(aes.VerifierMatches(parts.Verifier));
      DecryptInPieces(aes, parts.Body);
      EXPECT_TRUE(std::ranges::equal(parts.Body, ToolSource(entry.Name)));
      EXPECT_TRUE(aes.Authenticate(parts.Code));
      ++decrypted;
    }
    EXPECT_GE(decrypted, 7) << c.Archive;
  }
}

// The authentication code covers every byte of the encrypted data, and is itself checked whole.
TEST(WinZipAes, DeflatedToolEntriesAuthenticateAndDamageFailsThem) {
  for (const char* archive : {"7zz-aes256-deflated.zip", "bsdtar-aes128-deflated.zip"}) {
    int deflated = 0;
    for (const ZipEntry& entry : ReadZipEntries(ToolArchive(archive))) {
      SCOPED_TRACE(std::string(archive) + ": " + entry.Name);
      if (!(entry.Local.Flags & FlagEncrypted)) continue;
      AesExtraField field{};
      ASSERT_EQ(ReadAesExtraField(entry.Local.Extra, field), AesExtraResult::Found);
      // Random data stays stored.
      ASSERT_TRUE(field.Method == Method::Stored || field.Method == Method::Deflated)
          << field.Method;
      if (field.Method == Method::Deflated) ++deflated;
      ASSERT_TRUE(HoldsSaltVerifierAndCode(entry.Data, field.Strength));
      EXPECT_TRUE(DecryptsAndAuthenticates(entry.Data, field.Strength, Secret));
      if (entry.Name != "text.txt") continue;

      const std::size_t bodyStart = AesSaltSize(field.Strength) + AesVerifierSize;
      const std::size_t codeStart = entry.Data.size() - AesAuthCodeSize;
      for (const std::size_t at : {bodyStart, (bodyStart + codeStart) / 2, codeStart - 1, codeStart,
                                   entry.Data.size() - 1}) {
        Bytes damaged = entry.Data;
        damaged[at] ^= 0x10;
        EXPECT_FALSE(DecryptsAndAuthenticates(damaged, field.Strength, Secret)) << "at " << at;
      }
      Bytes shortened = entry.Data;
      shortened.erase(shortened.begin() + static_cast<std::ptrdiff_t>(codeStart) - 1);
      EXPECT_FALSE(DecryptsAndAuthenticates(shortened, field.Strength, Secret));
    }
    EXPECT_GE(deflated, 5) << archive;
  }
}

// A wrong password fails the verifier 65535 times in 65536; when it passes, the authentication
// code fails. (Not "secret\0": HMAC pads its key with zero bytes, so trailing zeros of a password
// make no difference.)
TEST(WinZipAes, WrongPasswordsFailTheVerifierOrTheAuthentication) {
  const ZipEntry small = FindZipEntry(ToolArchive("7zz-aes128-stored.zip"), "small.txt");
  ASSERT_TRUE(HoldsSaltVerifierAndCode(small.Data, AesStrength::Aes128));
  std::vector<std::string> wrong = {"", "Secret", "secret ", "secre", "secrets"};
  for (int i = 0; i < 10; ++i)
    wrong.push_back("wrong-" + std::to_string(i));
  int matched = 0;
  for (const std::string& password : wrong) {
    Bytes data = small.Data;
    const AesParts parts = Split(data, AesStrength::Aes128);
    WinZipAes aes(Password(password).Data(), AesStrength::Aes128, parts.Salt);
    if (!aes.VerifierMatches(parts.Verifier)) continue;
    ++matched;
    aes.Decrypt(parts.Body);
    EXPECT_FALSE(aes.Authenticate(parts.Code)) << password;
  }
  EXPECT_LE(matched, 1);
}

// The verifier of each strength, as Python's hashlib.pbkdf2_hmac("sha1", b"secret", salt, 1000,
// 2 * key size + 2) gives it in its last two bytes.
TEST(WinZipAes, VerifierIsTheTailOfAnIndependentPbkdf2) {
  struct Case {
    AesStrength Strength;
    const char* Salt;
    std::array<std::uint8_t, AesVerifierSize> Verifier;
  };
  const Case cases[] = {
      {AesStrength::Aes128, "kavunzip", {0x31, 0x59}},
      {AesStrength::Aes192, "kavunzipkavu", {0xbf, 0x7b}},
      {AesStrength::Aes256, "kavunzipkavunzip", {0x71, 0xdb}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Salt);
    const WinZipAes aes(Secret.Data(), c.Strength, ToBytes(c.Salt));
    EXPECT_TRUE(aes.VerifierMatches(c.Verifier));
    std::array<std::uint8_t, AesVerifierSize> other = c.Verifier;
    other[1] ^= 1;
    EXPECT_FALSE(aes.VerifierMatches(other));
  }
}

// An AES-128 entry built from key material that Python's hashlib derived for "secret" and the
// salt "kavunzip": AES key, authentication key, verifier 31 59. "wrong-37963" gives the same
// verifier: found by trying "wrong-0", "wrong-1", ... with hashlib.
struct CraftedEntry {
  Bytes Salt = ToBytes("kavunzip");
  Bytes AesKey = FromHex("22b142c066c25ce91b54953aab953271");
  Bytes AuthKey = FromHex("0c9c929b6bd0c3f4cd8662714e1951c1");
  std::array<std::uint8_t, AesVerifierSize> Verifier{0x31, 0x59};
  Bytes Encrypted;                                 // three blocks, the last one partial
  std::array<std::uint8_t, AesAuthCodeSize> Code;  // its authentication code under AuthKey

  CraftedEntry() {
    for (int i = 0; i < 40; ++i)
      Encrypted.push_back(static_cast<std::uint8_t>(i * 37 + 5));
    hmac_sha1_ctx mac;
    hmac_sha1_set_key(&mac, AuthKey.size(), AuthKey.data());
    hmac_sha1_update(&mac, Encrypted.size(), Encrypted.data());
    hmac_sha1_digest(&mac, Code.size(), Code.data());
  }
};

// Block n (from 0) is XORed with the AES of the counter n + 1, a little-endian 128-bit number.
TEST(WinZipAes, KeyMaterialAndCounterFollowAnIndependentDerivation) {
  const CraftedEntry entry;
  aes128_ctx reference;
  aes128_set_encrypt_key(&reference, entry.AesKey.data());
  Bytes expected = entry.Encrypted;
  for (std::size_t block = 0; block * AES_BLOCK_SIZE < expected.size(); ++block) {
    std::uint8_t counter[AES_BLOCK_SIZE] = {static_cast<std::uint8_t>(block + 1)};
    aes128_encrypt(&reference, AES_BLOCK_SIZE, counter, counter);
    for (std::size_t i = 0; i < AES_BLOCK_SIZE && block * AES_BLOCK_SIZE + i < expected.size(); ++i)
      expected[block * AES_BLOCK_SIZE + i] ^= counter[i];
  }

  WinZipAes aes(Secret.Data(), AesStrength::Aes128, entry.Salt);
  EXPECT_TRUE(aes.VerifierMatches(entry.Verifier));
  Bytes data = entry.Encrypted;
  DecryptInPieces(aes, data);
  EXPECT_EQ(data, expected);
  EXPECT_TRUE(aes.Authenticate(entry.Code));
}

TEST(WinZipAes, VerifierMatchedByChanceIsCaughtByTheAuthenticationCode) {
  const CraftedEntry entry;
  WinZipAes aes(Password("wrong-37963").Data(), AesStrength::Aes128, entry.Salt);
  EXPECT_TRUE(aes.VerifierMatches(entry.Verifier));
  Bytes data = entry.Encrypted;
  aes.Decrypt(data);
  EXPECT_FALSE(aes.Authenticate(entry.Code));
}

// Moving hands the keys over mid-entry: the new holder goes on where the old one stopped.
TEST(WinZipAes, MovedDecryptionContinuesTheEntry) {
  const CraftedEntry entry;
  Bytes data = entry.Encrypted;
  WinZipAes first(Secret.Data(), AesStrength::Aes128, entry.Salt);
  first.Decrypt(std::span(data).first(20));
  WinZipAes second = std::move(first);
  second.Decrypt(std::span(data).subspan(20));
  EXPECT_TRUE(second.Authenticate(entry.Code));
}

// Block 0x9901: vendor version 2, "AE", strength, method.
Bytes AesBlock(std::uint16_t version, std::string_view vendor, std::uint8_t strength,
               std::uint16_t method, std::uint16_t size = AesExtra::Size) {
  Bytes block;
  PutU16(block, ExtraId::WinZipAes);
  PutU16(block, size);
  PutU16(block, version);
  block.insert(block.end(), vendor.begin(), vendor.end());
  block.push_back(strength);
  PutU16(block, method);
  return block;
}

// Blocks of other writers: extended time stamp and Unix owners, as bsdtar writes them.
const Bytes TimeBlock = FromHex("55540d0007bb27226bbb27226bbb27226b");
const Bytes OwnerBlock = FromHex("75780b000104000000000400000000");

TEST(WinZipAes, ExtraFieldBlockIsFoundOrReportedAbsentOrMalformed) {
  const Bytes good = AesBlock(AesVersionAe2, "AE", 1, 0);
  Bytes cutShort = good;
  cutShort.resize(good.size() - 2);
  Bytes overrun = TimeBlock;
  overrun[2] = 14;  // one byte more than the field holds

  struct Case {
    const char* What;
    Bytes Extra;
    AesExtraResult Expected;
    AesExtraField Field;  // when found
  };
  const Case cases[] = {
      {"alone", good, AesExtraResult::Found, {2, AesStrength::Aes128, 0}},
      {"behind other blocks, AE-1",
       Concat({TimeBlock, OwnerBlock, AesBlock(AesVersionAe1, "AE", 3, 8)}),
       AesExtraResult::Found,
       {1, AesStrength::Aes256, 8}},
      {"first of two",
       Concat({AesBlock(2, "AE", 2, 8), AesBlock(2, "AE", 3, 0)}),
       AesExtraResult::Found,
       {2, AesStrength::Aes192, 8}},
      {"longer block, read for its first fields",
       Concat({AesBlock(2, "AE", 3, 12, 9), {1, 2}}),
       AesExtraResult::Found,
       {2, AesStrength::Aes256, 12}},
      {"padding behind",
       Concat({good, {0, 0, 0}}),
       AesExtraResult::Found,
       {2, AesStrength::Aes128, 0}},
      {"empty extra field", {}, AesExtraResult::Absent, {}},
      {"only other blocks", Concat({TimeBlock, OwnerBlock}), AesExtraResult::Absent, {}},
      {"three bytes, too few for a block header", {0x01, 0x99, 0x07}, AesExtraResult::Absent, {}},
      {"no data", FromHex("01990000"), AesExtraResult::Malformed, {}},
      {"data size 6", AesBlock(2, "AE", 1, 0, 6), AesExtraResult::Malformed, {}},
      {"cut short", cutShort, AesExtraResult::Malformed, {}},
      {"a block before it runs past the end",
       Concat({overrun, good}),
       AesExtraResult::Malformed,
       {}},
      {"vendor AF", AesBlock(2, "AF", 1, 0), AesExtraResult::Malformed, {}},
      {"vendor EA", AesBlock(2, "EA", 1, 0), AesExtraResult::Malformed, {}},
      {"strength 0", AesBlock(2, "AE", 0, 0), AesExtraResult::Malformed, {}},
      {"strength 4", AesBlock(2, "AE", 4, 0), AesExtraResult::Malformed, {}},
      {"version 0", AesBlock(0, "AE", 1, 0), AesExtraResult::Malformed, {}},
      {"version 3", AesBlock(3, "AE", 1, 0), AesExtraResult::Malformed, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // On the heap at its exact size, so that a read past the end meets AddressSanitizer.
    const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[c.Extra.size()]);
    std::ranges::copy(c.Extra, exact.get());
    AesExtraField field{0xEEEE, AesStrength::Aes192, 0xEEEE};
    ASSERT_EQ(ReadAesExtraField({exact.get(), c.Extra.size()}, field), c.Expected);
    if (c.Expected != AesExtraResult::Found) {
      EXPECT_EQ(field.VendorVersion, 0xEEEE);  // untouched
      continue;
    }
    EXPECT_EQ(field.VendorVersion, c.Field.VendorVersion);
    EXPECT_EQ(field.Strength, c.Field.Strength);
    EXPECT_EQ(field.Method, c.Field.Method);
  }
}

// Every cut of a real extra field: found only when whole, never read beyond the cut.
TEST(WinZipAes, ExtraFieldCutAnywhereIsNeverReadBeyondItsEnd) {
  const Bytes whole = Concat({TimeBlock, OwnerBlock, AesBlock(AesVersionAe1, "AE", 3, 8)});
  for (std::size_t size = 0; size <= whole.size(); ++size) {
    const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[size]);
    std::copy_n(whole.begin(), size, exact.get());
    AesExtraField field{};
    const AesExtraResult result = ReadAesExtraField({exact.get(), size}, field);
    EXPECT_EQ(result == AesExtraResult::Found, size == whole.size()) << size;
  }
}

}  // namespace
