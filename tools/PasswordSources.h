// Where kavunzip-cli takes the password of encrypted entries from: the terminal, asked without
// echo, or the first line of standard input, read once for the whole run. POSIX terminals.
#pragma once

#include <optional>
#include <string>

#include "archive/Password.h"
#include "archive/PasswordSource.h"

// True when standard input is a terminal.
bool StandardInputIsTerminal();

// Asks on the controlling terminal (/dev/tty), never on standard output, which carries the log:
// "Kennwort für NAME: " with the archive's file name, after a wrong password "Falsches Kennwort,
// bitte noch einmal: ". What is typed is not echoed; the terminal's settings come back afterwards,
// also when the program is ended by a signal while it waits. End of input (Ctrl+D) or a terminal
// that cannot be opened gives no password.
class TerminalPasswordSource : public archive::PasswordSource {
 public:
  std::optional<archive::Password> Ask(const std::string& archivePath, int attempt) override;
};

// The password read once from the first line of a file descriptor (standard input), without its
// line ending, and handed to every archive of the run; it is wiped when the source is dropped. A
// wrong password is not asked for again. Input that ends before any byte gives no password.
class LinePasswordSource : public archive::PasswordSource {
 public:
  explicit LinePasswordSource(int fd);

  std::optional<archive::Password> Ask(const std::string& archivePath, int attempt) override;

 private:
  std::optional<archive::Password> Kept;
};
