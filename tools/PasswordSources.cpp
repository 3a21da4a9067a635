#include "tools/PasswordSources.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <span>
#include <string_view>

#include "archive/SecureWipe.h"
#include "archive/TextUtf8.h"

using archive::Password;

namespace {

constexpr const char* PromptPrefix = "Kennwort für ";
constexpr const char* PromptSuffix = ": ";
constexpr const char* WrongPasswordPrompt = "Falsches Kennwort, bitte noch einmal: ";

// A line of secret input, kept in memory that is wiped whenever it is given up: when the line
// grows into a larger buffer and when the line is dropped.
class SecretLine {
 public:
  SecretLine() = default;
  ~SecretLine() { Wipe(); }
  SecretLine(const SecretLine&) = delete;
  SecretLine& operator=(const SecretLine&) = delete;

  void Append(std::uint8_t byte) {
    if (Size == Capacity) Grow();
    Buffer[Size++] = byte;
  }
  void DropLast() { Buffer[--Size] = 0; }
  bool EndsWith(std::uint8_t byte) const { return Size > 0 && Buffer[Size - 1] == byte; }
  std::span<const std::uint8_t> Bytes() const { return {Buffer.get(), Size}; }

 private:
  void Grow() {
    const std::size_t capacity = Capacity == 0 ? 64 : 2 * Capacity;
    auto larger = std::make_unique<std::uint8_t[]>(capacity);
    if (Size > 0) std::memcpy(larger.get(), Buffer.get(), Size);
    Wipe();
    Buffer = std::move(larger);
    Capacity = capacity;
  }
  void Wipe() {
    if (Buffer) archive::SecureWipe(Buffer.get(), Capacity);
  }

  std::unique_ptr<std::uint8_t[]> Buffer;
  std::size_t Size = 0;
  std::size_t Capacity = 0;
};

// Reads one line from fd byte by byte, so that no buffer of the C library keeps a copy, up to
// its line ending ("\n" or "\r\n"), which is left out. None when the input ends before any byte.
std::optional<Password> ReadSecretLine(int fd) {
  SecretLine line;
  bool anything = false;
  for (;;) {
    std::uint8_t byte = 0;
    const ssize_t got = ::read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the end of the input, or an error that ends it
    anything = true;
    if (byte == '\n') break;
    line.Append(byte);
    archive::SecureWipe(&byte, 1);
  }
  if (!anything) return std::nullopt;
  if (line.EndsWith('\r')) line.DropLast();
  return Password(line.Bytes());
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// The signals that end the program from outside while it waits for the password, the actions
// they had before, and the terminal whose settings a handler puts back before the program ends.
constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction ActionsBefore[std::size(EndingSignals)];
bool Replaced[std::size(EndingSignals)];
int QuietTerminal = -1;
struct termios TerminalSettings;

// Puts the terminal's settings back, then lets the signal take the course it had before (remove
// the file in the making, end the program).
void RestoreTerminalAndResignal(int signal) {
  ::tcsetattr(QuietTerminal, TCSANOW, &TerminalSettings);
  for (std::size_t i = 0; i < std::size(EndingSignals); ++i) {
    if (EndingSignals[i] == signal) ::sigaction(signal, &ActionsBefore[i], nullptr);
  }
  ::raise(signal);  // delivered once this handler returns
}

// Turns the terminal's echo off while it lives.
class EchoOff {
 public:
  explicit EchoOff(int terminal) {
    if (::tcgetattr(terminal, &TerminalSettings) != 0) return;
    QuietTerminal = terminal;
    struct sigaction restoring {};
    restoring.sa_handler = &RestoreTerminalAndResignal;
    sigemptyset(&restoring.sa_mask);
    for (std::size_t i = 0; i < std::size(EndingSignals); ++i) {
      // A signal the program ignores (as under nohup) stays ignored.
      Replaced[i] = ::sigaction(EndingSignals[i], nullptr, &ActionsBefore[i]) == 0 &&
                    ActionsBefore[i].sa_handler != SIG_IGN &&
                    ::sigaction(EndingSignals[i], &restoring, nullptr) == 0;
    }
    struct termios quiet = TerminalSettings;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    // Input typed ahead, before the prompt, was echoed: it is dropped.
    Active = ::tcsetattr(terminal, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (QuietTerminal < 0) return;
    ::tcsetattr(QuietTerminal, TCSANOW, &TerminalSettings);
    for (std::size_t i = 0; i < std::size(EndingSignals); ++i) {
      if (Replaced[i]) ::sigaction(EndingSignals[i], &ActionsBefore[i], nullptr);
    }
    QuietTerminal = -1;
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  bool Active = false;  // the echo is off
};

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool StandardInputIsTerminal() {
  return ::isatty(STDIN_FILENO) == 1;
}

std::optional<Password> TerminalPasswordSource::Ask(const std::string& archivePath, int attempt) {
  const int terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return std::nullopt;
  std::optional<Password> password;
  {
    EchoOff quiet(terminal);
    if (quiet.Active) {
      WriteAll(terminal,
               attempt > 1
                   ? std::string(WrongPasswordPrompt)
                   : PromptPrefix + archive::ShowableText(FileNameOf(archivePath)) + PromptSuffix);
      password = ReadSecretLine(terminal);
      WriteAll(terminal, "\n");  // the Enter that ended the line was not echoed
    }
  }
  ::close(terminal);
  return password;
}

LinePasswordSource::LinePasswordSource(int fd) : Kept(ReadSecretLine(fd)) {}

std::optional<Password> LinePasswordSource::Ask(const std::string&, int attempt) {
  if (!Kept || attempt > 1) return std::nullopt;
  return Password(Kept->Data());  // the engine's copy, which it wipes when done with it
}
