// A whole extraction of arbitrary bytes taken as an archive whose encrypted entries (traditional
// and WinZip AES) are opened with the password "secret", the seeds' own: the encryption headers,
// the AES extra field and authentication code, and the decoders behind the decryption.
#include <cstdint>

#include "fuzz/FuzzSupport.h"

namespace {

// Gives the seeds' password for every question, the three attempts of an archive included.
class FixedPassword : public archive::PasswordSource {
 public:
  std::optional<archive::Password> Ask(const std::string&, int) override {
    return archive::Password(std::string_view("secret"));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FixedPassword password;
  ExtractArchiveCapped(WriteScratchFile("encrypted.zip", {data, size}), &password);
  return 0;
}
