#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "status.h"

namespace velmo::platform {

struct ProcessOutcome {
  int exitCode = 0;
  std::string output;  // standard output and standard error, interleaved
};

// Runs a program with its arguments, waits for it and collects what it
// printed. A bare program name is looked up the way the system's shell would.
// A failure only when the program could not be started at all.
Result<ProcessOutcome> runProcess(const std::string& program, const std::vector<std::string>& args);

// Runs one command line through the system's command interpreter ("cmd /c"
// on Windows), which reads the text exactly as given, and waits for it.
Result<ProcessOutcome> runCommandText(const std::string& text);

// This process's id.
unsigned long currentProcessId();

// Starts a program with its arguments and does not wait for it. No command
// shell is involved, so nothing in the arguments is interpreted.
Status startProcess(const std::string& program, const std::vector<std::string>& args);

// Asks the user to let the program run with administrator rights ("runas"),
// in a hidden window, and does not wait for it. The shell's refusal (the user
// said no) is the failure.
Status startElevated(const std::filesystem::path& program, const std::string& argument);

// The Windows command line that hands each argument over unchanged to a
// program that splits its command line the usual way (CommandLineToArgvW,
// the C runtime): quoted where needed, with quotes and the backslashes in
// front of them escaped.
std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& args);
std::string quoteWindowsArgument(const std::string& arg);

}  // namespace velmo::platform
