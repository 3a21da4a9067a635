// Command-line front end over the same operations as the window, for scripting, benchmarks and
// checks. Prints exactly the lines the window would show.
//
//   kavunzip-cli list [--name-encoding CP] ARCHIVE
//   kavunzip-cli extract [--name-encoding CP] [--password-stdin] TARGET ARCHIVE...
//
// --name-encoding reads the names without the UTF-8 flag in the code page CP instead of the one
// detected for each archive.
//
// An ARCHIVE of "-" is read from standard input, as it comes, by its local headers. The parts of
// a split archive stand for their set, which is extracted once.
//
// The password of encrypted entries is asked for on the terminal when standard input is one (or
// carries the archive), or read from the first line of standard input with --password-stdin;
// never taken as an argument, which every user of the machine could read in the process list.
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/ExtractRun.h"
#include "archive/LineList.h"
#include "archive/UnZipLib.h"
#include "archive/names/NamePage.h"
#include "archive/source/ArchiveParts.h"
#include "archive/source/StreamedArchive.h"
#include "platform/FileIo.h"
#include "platform/OpenDirectory.h"
#include "tools/PasswordSources.h"

using namespace archive;

namespace {

constexpr int ExitUsage = 64;
constexpr int ExitStampError = 2;

// Writes every line to standard output as soon as it is appended, and out of the process at
// once: a run that ends early has logged everything up to there.
class StdoutLineList : public LineList {
 public:
  void AppendLine(std::string_view line) override {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
};

int Usage() {
  std::fputs(
      "usage: kavunzip-cli list [--name-encoding CP] ARCHIVE\n"
      "       kavunzip-cli extract [--name-encoding CP] [--password-stdin] TARGET ARCHIVE...\n"
      "  ARCHIVE -         the archive is read from standard input\n"
      "  --name-encoding CP  names without the UTF-8 flag are in code page CP (CP437, CP932,\n"
      "                    CP936, CP949, CP950, CP866, CP737, CP852, CP850, CP1252, CP1250,\n"
      "                    CP1251, UTF-8), not in the one detected for each archive\n"
      "  --password-stdin  the password of encrypted entries is the first line of standard input\n"
      "                    (before the archive, where that comes from standard input too);\n"
      "                    without it, the terminal is asked when there is one\n",
      stderr);
  return ExitUsage;
}

int List(const std::string& archive) {
  StdoutLineList out;
  try {
    ListArchive(archive, out, false);
  } catch (const StampConversionError& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", error.what());
    return ExitStampError;
  }
  return 0;
}

constexpr std::string_view StandardInputArchive = "-";

// Where the run's passwords come from: the first line of standard input when asked to read it
// (read before an archive that follows on standard input), else the terminal when standard input
// is one or carries the archive, else nowhere (encrypted entries fail).
int Extract(const std::string& target, char** arguments, int count, bool passwordFromStdin) {
  StdoutLineList out;
  const std::vector<std::string> archives =
      ArchiveSetsOf(std::vector<std::string>(arguments, arguments + count));
  const bool streamed = std::ranges::find(archives, StandardInputArchive) != archives.end();
  std::optional<LinePasswordSource> fromStdin;
  TerminalPasswordSource fromTerminal;
  PasswordSource* passwords = nullptr;
  if (passwordFromStdin) {
    passwords = &fromStdin.emplace(STDIN_FILENO);
  } else if (StandardInputIsTerminal() || streamed) {
    passwords = &fromTerminal;
  }
  std::optional<StreamedArchive> standardInput;
  if (streamed) standardInput.emplace(STDIN_FILENO);
  ExtractRunSource source{static_cast<int>(archives.size()),
                          [&archives](int i) { return archives[static_cast<std::size_t>(i)]; },
                          [&target] { return target; }};
  source.Passwords = passwords;
  source.StreamAt = [&](int i) -> ArchiveReader* {
    return archives[static_cast<std::size_t>(i)] == StandardInputArchive ? &*standardInput
                                                                         : nullptr;
  };
  return ExtractArchiveList(source, out) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The listing shows times in the user's long time format.
  std::setlocale(LC_ALL, "");
  platform::IgnoreFileSizeLimitSignal();
  platform::RemoveFileInTheMakingOnTermination();
  try {
    // --name-encoding CP, right behind the command: the page of every archive's names.
    int at = 2;
    if (argc >= 4 && std::string_view(argv[2]) == "--name-encoding") {
      const std::optional<NameEncoding> page = NameEncodingNamed(argv[3]);
      if (!page) {
        std::fprintf(stderr, "kavunzip-cli: unknown name encoding %s (known: %s)\n", argv[3],
                     NameEncodingList().c_str());
        return Usage();
      }
      ForceNameEncoding(*page);
      at = 4;
    }
    if (argc == at + 1 && std::string_view(argv[1]) == "list") return List(argv[at]);
    if (argc >= 2 && std::string_view(argv[1]) == "extract") {
      const bool passwordFromStdin =
          argc >= at + 1 && std::string_view(argv[at]) == "--password-stdin";
      const int first = passwordFromStdin ? at + 1 : at;  // the target, then the archives
      // Any other option is refused, not taken for the target: a mistaken "--password SECRET"
      // would otherwise put the password into the log. A target that begins so is "./--name".
      if (argc >= first + 2 && !std::string_view(argv[first]).starts_with("--")) {
        return Extract(argv[first], argv + first + 1, argc - first - 1, passwordFromStdin);
      }
    }
  } catch (const std::bad_alloc&) {
    // The engine's names and log lines are ordinary strings; without memory for them the run
    // ends with a message instead of an abort.
    std::fflush(stdout);
    std::fputs("kavunzip-cli: out of memory\n", stderr);
    return 1;
  }
  return Usage();
}
