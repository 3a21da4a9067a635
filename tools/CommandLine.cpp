#include "tools/CommandLine.h"

#include <string>
#include <string_view>

#include "archive/UnZipLib.h"
#include "archive/names/NamePage.h"

namespace {

std::optional<Command> CommandNamed(std::string_view name) {
  if (name == "list") return Command::List;
  if (name == "extract") return Command::Extract;
  if (name == "test") return Command::Test;
  if (name == "cat") return Command::Cat;
  return std::nullopt;
}

// Whether the command takes the option, and how many operands it needs at the least.
bool Takes(Command command, std::string_view option) {
  if (option == "--quiet" || option == "--name-encoding") return true;
  if (option == "--jobs") return command == Command::Extract || command == Command::Test;
  if (option == "--password-stdin") return command != Command::List;
  if (option == "--include" || option == "--exclude") return command != Command::Cat;
  if (option == "--keep-existing") return command == Command::Extract;
  if (option == "--json") return command == Command::List;
  return false;
}

bool OperandsFit(Command command, std::size_t count) {
  switch (command) {
    case Command::List:
      return count == 1;
    case Command::Extract:
    case Command::Cat:
      return count >= 2;
    case Command::Test:
      return count >= 1;
    default:
      return count == 0;
  }
}

// The number of workers of -j: 1 to archive::MostWorkers; 0 for anything else.
int JobsNamed(const std::string& text) {
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  const int jobs = std::stoi(text);
  return jobs <= archive::MostWorkers ? jobs : 0;
}

}  // namespace

ParsedCommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine line;
  std::optional<Command> command;
  std::vector<std::string> used;  // the options given, for the check against the command
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (optionsEnd || argument == "-" || !argument.starts_with("-")) {
      if (!command) {
        command = CommandNamed(argument);
        if (!command) return {std::nullopt, "unknown command " + std::string(argument)};
      } else {
        line.Operands.emplace_back(argument);
      }
      continue;
    }
    if (argument == "--") {
      optionsEnd = true;
      continue;
    }
    // --name=VALUE or --name VALUE for the options with a value.
    const std::size_t equals = argument.find('=');
    const std::string name(argument.substr(0, equals));
    auto value = [&]() -> std::optional<std::string> {
      if (equals != std::string_view::npos) return std::string(argument.substr(equals + 1));
      if (i + 1 < argc) return std::string(argv[++i]);
      return std::nullopt;
    };
    if (name == "--help" || name == "-h" || name == "--version") {
      CommandLine asked;
      asked.Action = name == "--version" ? Command::Version : Command::Help;
      return {asked, {}};
    } else if (name == "-q" || name == "--quiet") {
      line.Quiet = true;
      used.push_back("--quiet");
    } else if (name == "--password-stdin" || name == "--keep-existing" || name == "--json") {
      if (equals != std::string_view::npos) return {std::nullopt, name + " takes no value"};
      if (name == "--password-stdin") line.PasswordFromStdin = true;
      if (name == "--keep-existing") line.KeepExisting = true;
      if (name == "--json") line.Json = true;
      used.push_back(name);
    } else if (name == "-j" || name == "--jobs") {
      const std::optional<std::string> given = value();
      if (!given) return {std::nullopt, name + " needs a value"};
      line.Jobs = JobsNamed(*given);
      if (line.Jobs <= 0)
        return {std::nullopt,
                name + " takes a number from 1 to " + std::to_string(archive::MostWorkers)};
      used.push_back("--jobs");
    } else if (name == "--include" || name == "--exclude" || name == "--name-encoding") {
      const std::optional<std::string> given = value();
      if (!given) return {std::nullopt, name + " needs a value"};
      if (name == "--include") line.Selection.Includes.push_back(*given);
      if (name == "--exclude") line.Selection.Excludes.push_back(*given);
      if (name == "--name-encoding") {
        line.NameEncoding = archive::NameEncodingNamed(*given);
        if (!line.NameEncoding) {
          return {std::nullopt, "unknown name encoding " + *given +
                                    " (known: " + archive::NameEncodingList() + ")"};
        }
      }
      used.push_back(name);
    } else {
      return {std::nullopt, "unknown option " + name};
    }
  }
  if (!command) return {std::nullopt, "no command"};
  line.Action = *command;
  for (const std::string& option : used) {
    if (!Takes(line.Action, option))
      return {std::nullopt, option + " does not go with this command"};
  }
  if (!OperandsFit(line.Action, line.Operands.size())) {
    return {std::nullopt, "wrong number of arguments"};
  }
  return {line, {}};
}

const char* UsageText() {
  return "usage: kavunzip-cli [OPTION...] list ARCHIVE\n"
         "       kavunzip-cli [OPTION...] extract TARGET ARCHIVE...\n"
         "       kavunzip-cli [OPTION...] test ARCHIVE...\n"
         "       kavunzip-cli [OPTION...] cat ARCHIVE ENTRY...\n"
         "       kavunzip-cli --help | --version\n"
         "\n"
         "  list     the contents listing, as the window shows it\n"
         "  extract  extracts every archive into TARGET, printing the window's log\n"
         "  test     decodes every entry and checks it, writing nothing\n"
         "  cat      writes the entries' bytes to standard output\n"
         "  ARCHIVE -  the archive is read from standard input (extract, test)\n"
         "\n"
         "Options go before, between or after the others; -- ends them.\n"
         "  -q, --quiet          no log on standard output (failures still on standard error)\n"
         "  --include PATTERN    only the entries whose names match (repeatable); * does not\n"
         "                       cross '/', ** does, ? is one character, [...] one of a set\n"
         "  --exclude PATTERN    not the entries whose names match (repeatable)\n"
         "  --keep-existing      extract: a file that exists stays; its entry is skipped\n"
         "  -j, --jobs N         extract, test: N entries decoded side by side (1 to 64; default:\n"
         "                       one per core, at most 8); log and files are the same for every N\n"
         "  --json               list: one JSON object per entry and line\n"
         "  --name-encoding CP   names without the UTF-8 flag are in code page CP (CP437, CP932,\n"
         "                       CP936, CP949, CP950, CP866, CP737, CP852, CP850, CP1252,\n"
         "                       CP1250, CP1251, UTF-8), not in the one detected\n"
         "  --password-stdin     the password of encrypted entries is the first line of standard\n"
         "                       input (before the archive, where that comes from there too);\n"
         "                       without it, the terminal is asked when there is one\n"
         "  -h, --help           this text\n"
         "  --version            the program's version\n"
         "\n"
         "Exit status: 0 all done, 1 some entry or archive failed, 2 an archive could not be\n"
         "read at all (list: a time stamp that does not convert), 64 a wrong command line.\n";
}
