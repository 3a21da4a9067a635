// What decryption costs on top of inflate: the big entry of deflate-big1.zip extracted through the
// driver (local header, pending output file on tmpfs, CRC-32, rename) from an archive of it as it
// is, and from one of the same deflate stream encrypted with WinZip AES-256 (AE-2: the
// authentication code over all the data decides). The encryption is made here with nettle, from the
// same key derivation WinZip defines; the engine's decryption is its own path (EncryptedEntry,
// beneath the read-ahead). Throughput counts uncompressed bytes; PBKDF2's 1000 rounds are part of
// every AES run, as of every entry.
#include <nettle/aes.h>
#include <nettle/ctr.h>
#include <nettle/hmac.h>
#include <nettle/pbkdf2.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "archive/PasswordSource.h"
#include "archive/unzip.h"
#include "archive/unzip/encryption/ArchivePasswords.h"
#include "archive/unzip/encryption/WinZipAes.h"
#include "archive/unzip/input/HeldArchive.h"
#include "archive/unzip/output/OutputTree.h"
#include "bench/BenchSupport.h"
#include "testkit/Files.h"
#include "testkit/ZipBuilder.h"

using namespace archive;

namespace {

constexpr std::string_view ThePassword = "secret";

class FixedPassword : public PasswordSource {
 public:
  std::optional<Password> Ask(const std::string&, int) override { return Password(ThePassword); }
};

// The data of an AE-2 entry over plain: salt, verifier, the AES-256 CTR encryption (counter from
// 1, little-endian) and the first ten bytes of the HMAC-SHA1 of the encrypted bytes.
Bytes WinZipAes256Data(const Bytes& plain) {
  constexpr std::size_t KeySize = 32;
  const Bytes salt = ToBytes("kavunzip-bench-1");  // 16 bytes, as AES-256 wants
  std::array<std::uint8_t, 2 * KeySize + AesVerifierSize> keys{};
  pbkdf2_hmac_sha1(ThePassword.size(), reinterpret_cast<const std::uint8_t*>(ThePassword.data()),
                   1000, salt.size(), salt.data(), keys.size(), keys.data());
  Bytes data = salt;
  data.insert(data.end(), keys.begin() + 2 * KeySize, keys.end());
  const std::size_t start = data.size();
  data.resize(start + plain.size());
  aes256_ctx aes;
  aes256_set_encrypt_key(&aes, keys.data());
  std::uint8_t counter[AES_BLOCK_SIZE] = {};
  for (std::size_t offset = 0; offset < plain.size(); offset += AES_BLOCK_SIZE) {
    for (std::uint8_t& byte : counter)
      if (++byte != 0) break;  // little-endian increment
    std::uint8_t stream[AES_BLOCK_SIZE];
    aes256_encrypt(&aes, AES_BLOCK_SIZE, stream, counter);
    const std::size_t n = std::min<std::size_t>(AES_BLOCK_SIZE, plain.size() - offset);
    for (std::size_t i = 0; i < n; ++i)
      data[start + offset + i] = plain[offset + i] ^ stream[i];
  }
  hmac_sha1_ctx mac;
  hmac_sha1_set_key(&mac, KeySize, keys.data() + KeySize);
  hmac_sha1_update(&mac, plain.size(), data.data() + start);
  std::array<std::uint8_t, AesAuthCodeSize> code{};
  hmac_sha1_digest(&mac, code.size(), code.data());
  data.insert(data.end(), code.begin(), code.end());
  return data;
}

// Block 0x9901: AE-2, vendor "AE", AES-256, the real method.
Bytes AesBlock(std::uint16_t method) {
  return {0x01,
          0x99,
          7,
          0,
          2,
          0,
          'A',
          'E',
          3,
          static_cast<std::uint8_t>(method),
          static_cast<std::uint8_t>(method >> 8)};
}

// Extracts the one entry of an archive into a directory of the scratch area, as the batch does,
// and checks the output's size.
class EntryExtraction {
 public:
  EntryExtraction(std::string archive, std::string target, std::uint64_t size)
      : Archive(std::move(archive)), Target(std::move(target)), Size(size) {
    std::filesystem::create_directories(Target);
  }

  bool Run() {
    HeldArchive held(Archive);
    OutputTree tree(Target);
    ArchivePasswords passwords(&Source, Archive);
    EntryBounds bounds;
    const ResultCode result =
        ExtractEntry(held, tree, Target, "big1.tar", 0, 0, bounds, &passwords);
    std::error_code error;
    return result == ResultOk && std::filesystem::file_size(Target + "/big1.tar", error) == Size;
  }

 private:
  std::string Archive;
  std::string Target;
  std::uint64_t Size;
  FixedPassword Source;
};

void RegisterSubject(const BenchOptions& options, const TempDir& scratch) {
  const std::string source = options.Corpus + "/deflate-big1.zip";
  const ZipEntry entry = FindZipEntry(source, "big1.tar");
  if (entry.Method != Method::Deflated) throw std::runtime_error("big1.tar is not deflated");

  ZipEntrySpec plain;
  plain.Name = "big1.tar";
  plain.Method = Method::Deflated;
  plain.Data = entry.Data;
  plain.UncompressedSize = static_cast<std::uint32_t>(entry.UncompressedSize);
  plain.Crc = entry.Crc;
  ZipEntrySpec aes = plain;
  aes.Method = Method::WinZipAes;
  aes.Flags = FlagEncrypted;
  aes.Crc = 0;  // AE-2
  aes.Extra = AesBlock(Method::Deflated);
  aes.Data = WinZipAes256Data(entry.Data);
  const struct {
    const char* Implementation;
    const ZipEntrySpec& Spec;
  } cases[] = {{"plain", plain}, {"aes256", aes}};
  for (const auto& c : cases) {
    const std::string archive = scratch.Write(
        std::string("encryption-") + c.Implementation + ".zip", ZipBuilder().Add(c.Spec).Build());
    auto extraction = std::make_shared<EntryExtraction>(
        archive, scratch / (std::string("out-") + c.Implementation), entry.UncompressedSize);
    const std::string error = extraction->Run() ? "" : "ExtractEntry: wrong result";
    AddCheckedBenchmark("extract/big1.tar", c.Implementation, error, entry.UncompressedSize,
                        [extraction] { return extraction->Run(); })
        ->MinTime(0.5)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

void RegisterEncryptionBenchmarks(const BenchOptions& options, const TempDir& scratch) {
  try {
    RegisterSubject(options, scratch);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "encryption: %s (make the archives with bench/make_corpus.sh %s)\n",
                 error.what(), options.Corpus.c_str());
  }
}
