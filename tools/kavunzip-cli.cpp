// Command-line front end over the same operations as the window, for scripting, benchmarks and
// checks. Prints exactly the lines the window would show.
//
//   kavunzip-cli list ARCHIVE
//   kavunzip-cli extract TARGET ARCHIVE...
#include <clocale>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "archive/ExtractRun.h"
#include "archive/LineList.h"
#include "archive/UnZipLib.h"
#include "platform/FileIo.h"
#include "platform/OpenDirectory.h"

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
      "usage: kavunzip-cli list ARCHIVE\n"
      "       kavunzip-cli extract TARGET ARCHIVE...\n",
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

int Extract(const std::string& target, char** archives, int count) {
  StdoutLineList out;
  ExtractRunSource source{count, [archives](int i) { return std::string(archives[i]); },
                          [&target] { return target; }};
  return ExtractArchiveList(source, out) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The listing shows times in the user's long time format.
  std::setlocale(LC_ALL, "");
  platform::IgnoreFileSizeLimitSignal();
  platform::RemoveFileInTheMakingOnTermination();
  try {
    if (argc == 3 && std::string_view(argv[1]) == "list") return List(argv[2]);
    if (argc >= 4 && std::string_view(argv[1]) == "extract") {
      return Extract(argv[2], argv + 3, argc - 3);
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
