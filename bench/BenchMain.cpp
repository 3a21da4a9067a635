// kav_bench: throughput of the engine's CRC-32 and decoders, with zlib (and, for inflate,
// libdeflate) measured in the same run as the references, followed by a summary table of the
// medians in MB/s and the ratios ours/zlib and ours/libdeflate.
//
//   kav_bench [--corpus=DIR] [--legacy=DIR] [--scratch=DIR] [--output=PATH] [--summary=FILE]
//             [Google Benchmark flags]
//
// Unless given otherwise, every benchmark is repeated 5 times, the repetitions of all benchmarks
// are interleaved in random order (so that a disturbance of the shared machine spreads over all
// of them) and the console shows the aggregates only.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/BenchSupport.h"

using namespace archive;

namespace {

// What the summary knows of one benchmark.
struct Outcome {
  double MedianBytesPerSecond = 0;        // from the "median" aggregate
  std::vector<double> RunBytesPerSecond;  // each repetition, used without an aggregate
  std::string Error;
};

// The console reporter, which also collects each benchmark's throughput for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  explicit SummaryReporter(bool color) : ConsoleReporter(color ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      Outcome& outcome = Outcomes[run.run_name.function_name];
      if (run.error_occurred) {
        outcome.Error = run.error_message;
        continue;
      }
      const auto counter = run.counters.find("bytes_per_second");
      if (counter == run.counters.end()) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        outcome.MedianBytesPerSecond = counter->second.value;
      } else if (run.run_type == Run::RT_Iteration) {
        outcome.RunBytesPerSecond.push_back(counter->second.value);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Median MB/s (10^6 bytes per second) of the benchmark, 0 when it has no result; error gets the
  // message of a failed benchmark.
  double MegabytesPerSecond(const std::string& name, std::string& error) const {
    const auto found = Outcomes.find(name);
    if (found == Outcomes.end()) return 0;
    const Outcome& outcome = found->second;
    error = outcome.Error;
    if (!error.empty()) return 0;
    if (outcome.MedianBytesPerSecond > 0) return outcome.MedianBytesPerSecond / 1e6;
    std::vector<double> values = outcome.RunBytesPerSecond;
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    const double median =
        values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    return median / 1e6;
  }

  // True when some benchmark of the subject ran (a filter may have left it out).
  bool Measured(const std::string& subject) const {
    const auto next = Outcomes.lower_bound(subject + "/");
    return next != Outcomes.end() && next->first.rfind(subject + "/", 0) == 0;
  }

 private:
  std::map<std::string, Outcome> Outcomes;
};

std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The summary: one row per subject, with ours, each zlib reference and libdeflate (where
// measured) and the ratios of ours to them.
std::string Summary(const SummaryReporter& reporter, const std::string& repetitions) {
  // zlib alone; with crc32 over its output; and with crc32, reading the stream from the same file
  // and writing to the same sink as ours: the same work as the engine's decoder does.
  const std::vector<std::pair<std::string, std::string>> references = {
      {"zlib", "zlib"}, {"zlib+crc32", "zlib+crc"}, {"zlib+crc32+io", "zlib+crc+io"}};
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> heading = {"subject", "ours MB/s"};
  for (const auto& [implementation, label] : references) {
    heading.push_back(label + " MB/s");
    heading.push_back("ours/(" + label + ")");
  }
  // libdeflate decodes from memory into memory: against it stands ours from memory, CRC-32
  // included, where a subject measures that apart ("ours:memory").
  heading.push_back("ours:memory MB/s");
  heading.push_back("libdeflate MB/s");
  heading.push_back("ours/libdeflate");
  rows.push_back(heading);
  for (const std::string& subject : RegisteredSubjects()) {
    if (!reporter.Measured(subject)) continue;
    std::vector<std::string> row = {subject};
    std::string error;
    const double ours = reporter.MegabytesPerSecond(subject + "/ours", error);
    row.push_back(error.empty() ? (ours > 0 ? Fixed(ours, 1) : "-") : "error: " + error);
    for (const auto& reference : references) {
      std::string referenceError;
      const double theirs =
          reporter.MegabytesPerSecond(subject + "/" + reference.first, referenceError);
      std::string value, ratio;
      if (!referenceError.empty()) {
        value = "error";
      } else if (theirs > 0) {
        value = Fixed(theirs, 1);
        if (ours > 0) ratio = Fixed(ours / theirs, 2);
      }
      row.push_back(value);
      row.push_back(ratio);
    }
    std::string memoryError, libdeflateError;
    double inMemory = reporter.MegabytesPerSecond(subject + "/ours:memory", memoryError);
    if (inMemory <= 0 && memoryError.empty()) inMemory = ours;
    const double libdeflate = reporter.MegabytesPerSecond(subject + "/libdeflate", libdeflateError);
    const bool hasLibdeflate = libdeflate > 0 || !libdeflateError.empty();
    row.push_back(!memoryError.empty()            ? "error"
                  : hasLibdeflate && inMemory > 0 ? Fixed(inMemory, 1)
                                                  : "");
    row.push_back(!libdeflateError.empty() ? "error" : libdeflate > 0 ? Fixed(libdeflate, 1) : "");
    row.push_back(libdeflate > 0 && inMemory > 0 ? Fixed(inMemory / libdeflate, 2) : "");
    rows.push_back(row);
  }

  if (rows.size() == 1) return "";  // nothing ran (a listing, or a filter matching nothing)

  // An error message takes the rest of its line.
  std::vector<std::size_t> width(heading.size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i == 1 && row[i].rfind("error", 0) == 0) continue;
      width[i] = std::max(width[i], row[i].size());
    }
  }
  std::ostringstream out;
  out << "\nSummary: median of " << repetitions
      << " repetitions; MB/s = 10^6 uncompressed bytes per second of CPU time\n";
  for (const auto& row : rows) {
    std::string line = row[0] + std::string(width[0] - row[0].size() + 2, ' ');
    if (row[1].rfind("error", 0) == 0) {
      line += row[1];
    } else {
      for (std::size_t i = 1; i < row.size(); ++i) {
        line += std::string(width[i] - row[i].size() + (i > 1 ? 2 : 0), ' ') + row[i];
      }
    }
    while (!line.empty() && line.back() == ' ')
      line.pop_back();
    out << line << '\n';
  }
  return out.str();
}

// Processor time the whole machine has spent busy since boot, all processors together, from
// /proc/stat (user nice system idle iowait irq softirq steal: all but idle and iowait); -1 when
// it cannot be read.
double MachineBusySeconds() {
  std::ifstream stat("/proc/stat");
  std::string cpu;
  double ticks[8] = {};
  stat >> cpu;
  for (double& tick : ticks)
    stat >> tick;
  if (!stat || cpu != "cpu") return -1;
  double busy = 0;
  for (int i = 0; i < 8; ++i)
    busy += (i == 3 || i == 4) ? 0 : ticks[i];
  return busy / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double OwnSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool TakeOption(std::string_view argument, std::string_view name, std::string& value) {
  if (argument.substr(0, name.size()) != name) return false;
  value = std::string(argument.substr(name.size()));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* corpus = std::getenv("KAV_BENCH_CORPUS");
  BenchOptions options{corpus ? corpus : "/tmp/kbench", KAV_LEGACY_FIXTURES, TmpfsRoot().string(),
                       "/dev/null"};
  std::string summaryFile;

  // Our options are taken out; the rest goes to Google Benchmark, after the defaults.
  std::vector<std::string> passed = {argv[0], "--benchmark_repetitions=5",
                                     "--benchmark_display_aggregates_only=true",
                                     "--benchmark_enable_random_interleaving=true"};
  std::string repetitions = "5";
  std::string color = "auto";  // a reporter of our own does not see Google Benchmark's flag
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help") {
      std::puts(
          "kav_bench [--corpus=DIR] [--legacy=DIR] [--scratch=DIR] [--output=PATH] "
          "[--summary=FILE] [Google Benchmark flags]\n"
          "  --corpus   the archives of bench/make_corpus.sh (default $KAV_BENCH_CORPUS or "
          "/tmp/kbench)\n"
          "  --legacy   the legacy-method fixtures (default tests/data/legacy)\n"
          "  --scratch  tmpfs directory for the decoders' input files (default /dev/shm)\n"
          "  --output   where the decoders write (default /dev/null; a tmpfs file counts the "
          "writes' cost)\n"
          "  --summary  also write the summary table to FILE\n");
      passed.push_back("--help");
      continue;
    }
    if (TakeOption(argument, "--corpus=", options.Corpus) ||
        TakeOption(argument, "--legacy=", options.Legacy) ||
        TakeOption(argument, "--scratch=", options.Scratch) ||
        TakeOption(argument, "--output=", options.Output) ||
        TakeOption(argument, "--summary=", summaryFile)) {
      continue;
    }
    TakeOption(argument, "--benchmark_repetitions=", repetitions);
    TakeOption(argument, "--benchmark_color=", color);
    passed.emplace_back(argument);
  }
  std::vector<char*> benchmarkArguments;
  for (std::string& argument : passed)
    benchmarkArguments.push_back(argument.data());
  int benchmarkCount = static_cast<int>(benchmarkArguments.size());
  benchmark::Initialize(&benchmarkCount, benchmarkArguments.data());
  if (benchmark::ReportUnrecognizedArguments(benchmarkCount, benchmarkArguments.data())) return 1;

  try {
    const TempDir scratch(options.Scratch);
    RegisterCrcBenchmarks();
    RegisterInflateBenchmarks(options, scratch);
    RegisterLegacyBenchmarks(options, scratch);
    RegisterEncryptionBenchmarks(options, scratch);

    // What the other processes took while the benchmarks ran: the machine's busy time less ours.
    const double busyBefore = MachineBusySeconds();
    const double ownBefore = OwnSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    SummaryReporter reporter(color == "auto" ? ::isatty(STDOUT_FILENO) != 0
                                             : color == "true" || color == "yes" || color == "1");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const double others = ((MachineBusySeconds() - busyBefore) - (OwnSeconds() - ownBefore)) / wall;

    std::string summary = Summary(reporter, repetitions);
    if (!summary.empty() && busyBefore >= 0) {
      summary += "Other processes kept " + Fixed(others, 2) + " of the " +
                 std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) +
                 " processors busy on average while the benchmarks ran.\n";
    }
    std::fputs(summary.c_str(), stdout);
    if (!summaryFile.empty()) {
      std::ofstream out(summaryFile);
      out << summary;
      if (!out) {
        std::fprintf(stderr, "cannot write %s\n", summaryFile.c_str());
        return 1;
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kav_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
