// Key derivation, counter mode and authentication of WinZip AES entries, over nettle's AES,
// HMAC-SHA1 and PBKDF2. Counter mode is our own: nettle's counter mode counts big-endian, WinZip
// counts little-endian. The key stream is made a batch of blocks at a time, one call of nettle's
// AES over the whole batch, and XORed into the data eight bytes at a time.
#include "archive/unzip/encryption/WinZipAes.h"

#include <nettle/aes.h>
#include <nettle/hmac.h>
#include <nettle/memops.h>
#include <nettle/pbkdf2.h>
#include <nettle/sha1.h>

#include <algorithm>
#include <cassert>
#include <cstring>

#include "archive/ByteOrder.h"
#include "archive/ExtraField.h"
#include "archive/SecureWipe.h"
#include "archive/packdefs.h"

namespace archive {

namespace {

constexpr unsigned KdfIterations = 1000;
constexpr std::size_t MaxKeySize = 32;
constexpr std::size_t KeyStreamSize = 4096;  // key stream made at once: 256 counter blocks
static_assert(KeyStreamSize % AES_BLOCK_SIZE == 0);

bool IsAesStrength(std::uint8_t value) {
  return value >= static_cast<std::uint8_t>(AesStrength::Aes128) &&
         value <= static_cast<std::uint8_t>(AesStrength::Aes256);
}

// Reads the data of block 0x9901.
AesExtraResult ReadAesBlock(std::span<const std::uint8_t> data, AesExtraField& field) {
  if (data.size() < AesExtra::Size) return AesExtraResult::Malformed;
  const std::uint16_t version = ReadU16(&data[AesExtra::VendorVersion]);
  if (version != AesVersionAe1 && version != AesVersionAe2) return AesExtraResult::Malformed;
  if (data[AesExtra::VendorId] != 'A' || data[AesExtra::VendorId + 1] != 'E') {
    return AesExtraResult::Malformed;
  }
  if (!IsAesStrength(data[AesExtra::Strength])) return AesExtraResult::Malformed;
  field.VendorVersion = version;
  field.Strength = static_cast<AesStrength>(data[AesExtra::Strength]);
  field.Method = ReadU16(&data[AesExtra::Method]);
  return AesExtraResult::Found;
}

// nettle's PBKDF2 drives a keyed MAC through these two.
void HmacSha1Update(void* context, std::size_t length, const std::uint8_t* data) {
  hmac_sha1_update(static_cast<hmac_sha1_ctx*>(context), length, data);
}
void HmacSha1Digest(void* context, std::size_t length, std::uint8_t* digest) {
  hmac_sha1_digest(static_cast<hmac_sha1_ctx*>(context), length, digest);
}

// PBKDF2-HMAC-SHA1 of password and salt into out. The MAC keyed with the password is our own
// context, not one inside nettle's ready-made pbkdf2_hmac_sha1, so that it can be wiped: its
// state stands in for the password.
void DeriveKeyMaterial(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                       std::span<std::uint8_t> out) {
  static const std::uint8_t noPassword = 0;
  hmac_sha1_ctx keyed;
  hmac_sha1_set_key(&keyed, password.size(), password.empty() ? &noPassword : password.data());
  pbkdf2(&keyed, HmacSha1Update, HmacSha1Digest, SHA1_DIGEST_SIZE, KdfIterations, salt.size(),
         salt.data(), out.size(), out.data());
  SecureWipe(&keyed, sizeof keyed);
}

// Stores value little-endian, as the counter blocks hold it.
inline void PutU64(std::uint8_t* p, std::uint64_t value) {
  for (int i = 0; i < 8; ++i)
    p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// data ^= key, n bytes; both may lie at any alignment, so the words go through memcpy, which
// compiles to plain loads and stores.
inline void XorInto(std::uint8_t* data, const std::uint8_t* key, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t d, k;
    std::memcpy(&d, data + i, 8);
    std::memcpy(&k, key + i, 8);
    d ^= k;
    std::memcpy(data + i, &d, 8);
  }
  for (; i < n; ++i)
    data[i] ^= key[i];
}

}  // namespace

AesExtraResult ReadAesExtraField(std::span<const std::uint8_t> extra, AesExtraField& field) {
  std::span<const std::uint8_t> block;
  switch (FindExtraBlock(extra, ExtraId::WinZipAes, block)) {
    case ExtraLookup::Found:
      return ReadAesBlock(block, field);
    case ExtraLookup::Absent:
      return AesExtraResult::Absent;
    case ExtraLookup::Malformed:
      break;
  }
  return AesExtraResult::Malformed;
}

struct WinZipAes::State {
  // Keys
  AesStrength Strength;
  union {
    aes128_ctx Aes128;
    aes192_ctx Aes192;
    aes256_ctx Aes256;
  } Cipher;                                // the expanded AES key of Strength
  hmac_sha1_ctx Mac;                       // keyed with the authentication key; takes the data
  std::uint8_t Verifier[AesVerifierSize];  // as the password gives it

  // Counter mode
  std::uint64_t CounterLow;            // the next counter block, low 64 bits
  std::uint64_t CounterHigh;           // and high 64 bits
  std::size_t StreamUsed;              // bytes of Stream used up; KeyStreamSize: none left
  std::uint8_t Stream[KeyStreamSize];  // the encrypted counter blocks before the next counter

  ~State() { SecureWipe(this, sizeof *this); }

  void MakeKeyStream();
};

// Fills the key stream with the next counter blocks, encrypted in one call.
void WinZipAes::State::MakeKeyStream() {
  for (std::size_t offset = 0; offset < KeyStreamSize; offset += AES_BLOCK_SIZE) {
    PutU64(Stream + offset, CounterLow);
    PutU64(Stream + offset + 8, CounterHigh);
    if (++CounterLow == 0) ++CounterHigh;
  }
  switch (Strength) {
    case AesStrength::Aes128:
      aes128_encrypt(&Cipher.Aes128, KeyStreamSize, Stream, Stream);
      break;
    case AesStrength::Aes192:
      aes192_encrypt(&Cipher.Aes192, KeyStreamSize, Stream, Stream);
      break;
    case AesStrength::Aes256:
      aes256_encrypt(&Cipher.Aes256, KeyStreamSize, Stream, Stream);
      break;
  }
  StreamUsed = 0;
}

WinZipAes::WinZipAes(std::span<const std::uint8_t> password, AesStrength strength,
                     std::span<const std::uint8_t> salt)
    : Keys(std::make_unique<State>()) {
  // The strength comes from ReadAesExtraField, which lets only the three through; anything else
  // is treated as AES-256 here, which keeps the buffers in bounds and fails the verifier.
  assert(IsAesStrength(static_cast<std::uint8_t>(strength)));
  assert(salt.size() == AesSaltSize(strength));
  State& state = *Keys;
  state.Strength =
      IsAesStrength(static_cast<std::uint8_t>(strength)) ? strength : AesStrength::Aes256;
  const std::size_t keySize = AesKeySize(state.Strength);

  // Encryption key, authentication key, verifier.
  std::uint8_t material[2 * MaxKeySize + AesVerifierSize];
  DeriveKeyMaterial(password, salt, {material, 2 * keySize + AesVerifierSize});
  switch (state.Strength) {
    case AesStrength::Aes128:
      aes128_set_encrypt_key(&state.Cipher.Aes128, material);
      break;
    case AesStrength::Aes192:
      aes192_set_encrypt_key(&state.Cipher.Aes192, material);
      break;
    case AesStrength::Aes256:
      aes256_set_encrypt_key(&state.Cipher.Aes256, material);
      break;
  }
  hmac_sha1_set_key(&state.Mac, keySize, material + keySize);
  std::memcpy(state.Verifier, material + 2 * keySize, AesVerifierSize);
  SecureWipe(material, sizeof material);

  state.CounterLow = 1;
  state.CounterHigh = 0;
  state.StreamUsed = KeyStreamSize;
}

WinZipAes::~WinZipAes() = default;
WinZipAes::WinZipAes(WinZipAes&&) noexcept = default;
WinZipAes& WinZipAes::operator=(WinZipAes&&) noexcept = default;

bool WinZipAes::VerifierMatches(std::span<const std::uint8_t, AesVerifierSize> stored) const {
  return std::memcmp(Keys->Verifier, stored.data(), AesVerifierSize) == 0;
}

void WinZipAes::Decrypt(std::span<std::uint8_t> data) {
  if (data.empty()) return;
  State& state = *Keys;
  if (Held.empty()) {
    hmac_sha1_update(&state.Mac, data.size(), data.data());
  } else {
    // Pieces no longer than the ring: the oldest held bytes make room, then the piece is held.
    const std::size_t ring = Held.size();
    for (std::size_t at = 0; at < data.size();) {
      const std::size_t piece = std::min(data.size() - at, ring);
      if (Decrypted + piece - Taken > ring) TakeHeld(Decrypted + piece - Taken - ring);
      for (std::size_t i = 0; i < piece;) {
        const std::size_t slot = static_cast<std::size_t>((Decrypted + i) % ring);
        const std::size_t run = std::min(piece - i, ring - slot);
        std::memcpy(Held.data() + slot, data.data() + at + i, run);
        i += run;
      }
      Decrypted += piece;
      at += piece;
    }
  }
  std::uint8_t* next = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    if (state.StreamUsed == KeyStreamSize) state.MakeKeyStream();
    const std::size_t n = std::min(left, KeyStreamSize - state.StreamUsed);
    XorInto(next, state.Stream + state.StreamUsed, n);
    state.StreamUsed += n;
    next += n;
    left -= n;
  }
}

void WinZipAes::HoldBack(std::size_t lag) {
  Held.assign(lag, 0);
}

void WinZipAes::TakeHeld(std::uint64_t count) {
  const std::size_t ring = Held.size();
  while (count > 0) {
    const std::size_t slot = static_cast<std::size_t>(Taken % ring);
    const std::size_t run = static_cast<std::size_t>(std::min<std::uint64_t>(count, ring - slot));
    hmac_sha1_update(&Keys->Mac, run, Held.data() + slot);
    Taken += run;
    count -= run;
  }
}

bool WinZipAes::Authenticate(std::span<const std::uint8_t, AesAuthCodeSize> stored,
                             std::uint64_t length) {
  if (!Held.empty()) {
    // The data must end among the bytes still held: those before it were taken in already, and
    // those behind the last one decrypted were never seen.
    if (length < Taken || length > Decrypted) return false;
    TakeHeld(length - Taken);
  }
  std::uint8_t code[AesAuthCodeSize];
  hmac_sha1_digest(&Keys->Mac, AesAuthCodeSize, code);
  const bool same = memeql_sec(code, stored.data(), AesAuthCodeSize) != 0;
  SecureWipe(code, sizeof code);
  return same;
}

}  // namespace archive
