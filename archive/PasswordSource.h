// Where the password of an archive's encrypted entries comes from: the window asks in a dialog,
// the command-line tool on the terminal or from standard input. The batch asks when it meets the
// first encrypted entry of an archive, and again (at most three times in all) when the password
// given is plainly wrong; it keeps the password for the rest of that archive only.
#pragma once

#include <optional>
#include <string>

#include "archive/Password.h"

namespace archive {

class PasswordSource {
 public:
  virtual ~PasswordSource() = default;

  // The password for the archive at archivePath; attempt counts from 1 (2 and 3 follow a wrong
  // one). None: the user has none or cancelled, and the archive's encrypted entries fail as
  // entries that cannot be decrypted.
  virtual std::optional<Password> Ask(const std::string& archivePath, int attempt) = 0;
};

}  // namespace archive
