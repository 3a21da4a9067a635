// Command-line front end over the same operations as the window, for scripting, benchmarks and
// checks. Standard output carries the lines the window would show (CommandLine.h has the usage);
// standard error the reasons of failures and other diagnostics (ConsoleLog.h).
//
// An ARCHIVE of "-" is read from standard input, as it comes, by its local headers. The parts of
// a split archive stand for their set, which is extracted once.
//
// The password of encrypted entries is asked for on the terminal when standard input is one (or
// carries the archive), or read from the first line of standard input with --password-stdin;
// never taken as an argument, which every user of the machine could read in the process list.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/EngineStart.h"
#include "archive/ExtractRun.h"
#include "archive/LineList.h"
#include "archive/TextUtf8.h"
#include "archive/UnZipLib.h"
#include "archive/ZipRead.h"
#include "archive/failure/FailureReason.h"
#include "archive/names/NamePage.h"
#include "archive/source/ArchiveParts.h"
#include "archive/source/StreamedArchive.h"
#include "platform/FileIo.h"
#include "tools/CommandLine.h"
#include "tools/ConsoleLog.h"
#include "tools/JsonListing.h"
#include "tools/PasswordSources.h"

#ifndef KAV_VERSION
#define KAV_VERSION "0"
#endif

using namespace archive;

namespace {

constexpr int ExitFailed = 1;
constexpr int ExitUnreadable = 2;
constexpr int ExitStampError = 2;
constexpr int ExitUsage = 64;

constexpr std::string_view StandardInputArchive = "-";

// Why a file could not be listed: the system's refusal to read it, no directory to go by, or no
// archive at all.
FailureReason WhyUnlisted(const std::string& path) {
  if (IsExistingDirectory(path)) return {FailureKind::ArchiveUnreadable, 0, EISDIR};
  errno = 0;
  platform::FileHandle file = platform::OpenReadOnly(path);
  if (file == platform::NoFile) return {FailureKind::ArchiveUnreadable, 0, errno};
  platform::CloseFile(file);
  return IsZipArchive(path) ? FailureKind::DirectoryMissing : FailureKind::NotAnArchive;
}

void SayUnlisted(const std::string& path) {
  std::fflush(stdout);
  std::fprintf(stderr, "kavunzip-cli: %s: %s\n", ShowableText(path).c_str(),
               ReasonText(WhyUnlisted(path)).c_str());
}

std::function<bool(std::string_view)> SelectionOf(const CommandLine& line) {
  if (line.Selection.Empty()) return {};
  return [&line](std::string_view name) { return line.Selection.Chooses(name); };
}

int List(const CommandLine& line) {
  const std::string& archive = line.Operands[0];
  ConsoleLog log(line.Quiet);
  log.SetArchive(archive);
  if (line.Json) {
    const bool read =
        DescribeArchive(archive, [&](const ListedEntry& entry, std::string_view link) {
          if (!line.Selection.Chooses(entry.Name)) return;
          const std::string json = JsonEntryLine(entry, link);
          std::fwrite(json.data(), 1, json.size(), stdout);
          std::fputc('\n', stdout);
        });
    if (read) return 0;
    SayUnlisted(archive);
    return ExitFailed;
  }
  try {
    ListArchive(archive, log, false, SelectionOf(line));
  } catch (const StampConversionError& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", error.what());
    return ExitStampError;
  }
  if (log.SawListingFailure()) {
    SayUnlisted(archive);
    return ExitFailed;
  }
  return 0;
}

// Where the run's passwords come from: the first line of standard input when asked to read it
// (read before an archive that follows on standard input), else the terminal when standard input
// is one or carries the archive, else nowhere (encrypted entries fail).
struct RunPasswords {
  RunPasswords(bool fromStdin, bool streamed) {
    if (fromStdin) {
      Source = &FromStdin.emplace(STDIN_FILENO);
    } else if (StandardInputIsTerminal() || streamed) {
      Source = &FromTerminal;
    }
  }
  std::optional<LinePasswordSource> FromStdin;
  TerminalPasswordSource FromTerminal;
  PasswordSource* Source = nullptr;
};

// extract and test: the run over the archives, logged as the window logs it.
int Run(const CommandLine& line, bool testing) {
  const std::string target = testing ? std::string() : line.Operands[0];
  const std::vector<std::string> archives = ArchiveSetsOf(
      std::vector<std::string>(line.Operands.begin() + (testing ? 0 : 1), line.Operands.end()));
  const bool streamed = std::ranges::find(archives, StandardInputArchive) != archives.end();
  RunPasswords passwords(line.PasswordFromStdin, streamed);
  std::optional<StreamedArchive> standardInput;
  if (streamed) standardInput.emplace(STDIN_FILENO);
  ConsoleLog log(line.Quiet);
  ExtractRunSource source{static_cast<int>(archives.size()),
                          [&archives](int i) { return archives[static_cast<std::size_t>(i)]; },
                          [&target] { return target; }};
  source.BeforeArchive = [&](int i) {
    log.SetArchive(archives[static_cast<std::size_t>(i)] == StandardInputArchive
                       ? std::string("(Standardeingabe)")
                       : archives[static_cast<std::size_t>(i)]);
  };
  source.Passwords = passwords.Source;
  source.StreamAt = [&](int i) -> ArchiveReader* {
    return archives[static_cast<std::size_t>(i)] == StandardInputArchive ? &*standardInput
                                                                         : nullptr;
  };
  source.Progress = [&log](const RunProgress& progress) { log.ShowProgress(progress); };
  source.Options.TestOnly = testing;
  source.Options.KeepExisting = line.KeepExisting;
  source.Options.Workers = line.Jobs;
  source.Options.Selects = SelectionOf(line);
  const int failures = ExtractArchiveList(source, log);
  log.ClearProgress();
  if (failures == 0) return 0;
  return !testing && log.SawUnreadableArchive() ? ExitUnreadable : ExitFailed;
}

int Cat(const CommandLine& line) {
  const std::string& archive = line.Operands[0];
  const std::vector<std::string> names(line.Operands.begin() + 1, line.Operands.end());
  RunPasswords passwords(line.PasswordFromStdin, false);
  ConsoleLog log(true);  // the bytes are standard output's
  log.SetArchive(archive);
  const ResultCode result = WriteEntries(archive, names, STDOUT_FILENO, log, passwords.Source);
  if (result == ResultOk) return 0;
  return log.SawUnreadableArchive() ? ExitUnreadable : ExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  // The listing shows times in the user's long time format.
  std::setlocale(LC_ALL, "");
  archive::StartEngine();
  try {
    const ParsedCommandLine parsed = ParseCommandLine(argc, argv);
    if (!parsed.Line) {
      std::fprintf(stderr, "kavunzip-cli: %s\n%s", parsed.Error.c_str(), UsageText());
      return ExitUsage;
    }
    const CommandLine& line = *parsed.Line;
    if (line.NameEncoding) ForceNameEncoding(*line.NameEncoding);
    switch (line.Action) {
      case Command::Help:
        std::fputs(UsageText(), stdout);
        return 0;
      case Command::Version:
        std::puts("kavunzip-cli " KAV_VERSION);
        return 0;
      case Command::List:
        return List(line);
      case Command::Extract:
        return Run(line, false);
      case Command::Test:
        return Run(line, true);
      case Command::Cat:
        return Cat(line);
    }
  } catch (const std::bad_alloc&) {
    // The engine's names and log lines are ordinary strings; without memory for them the run
    // ends with a message instead of an abort.
    std::fflush(stdout);
    std::fputs("kavunzip-cli: out of memory\n", stderr);
    return ExitFailed;
  }
  return ExitUsage;
}
