// kavunzip-cli's command line as people type it: a command, its operands and options anywhere
// among them (before the command too), "--" ending the options.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "archive/names/CodePages.h"
#include "tools/NamePattern.h"

enum class Command { Help, Version, List, Extract, Test, Cat };

struct CommandLine {
  Command Action = Command::Help;
  std::vector<std::string> Operands;  // after the command: the target, archives, entry names
  bool Quiet = false;
  bool PasswordFromStdin = false;
  bool KeepExisting = false;
  bool Json = false;
  int Jobs = 0;  // workers that decode side by side; 0: one per core, at most 8
  std::optional<archive::NameEncoding> NameEncoding;
  EntrySelection Selection;
};

// The command line of argv, or, where it is no valid one, the message that says what is wrong
// (never an argument that may hold a secret: an unknown option is named up to its '=').
struct ParsedCommandLine {
  std::optional<CommandLine> Line;
  std::string Error;
};
ParsedCommandLine ParseCommandLine(int argc, char** argv);

// The usage text, as --help prints it.
const char* UsageText();
