#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "status.h"

namespace velmo::platform {

struct ProcessOutcome {
  int exitCode = 0;
  std::string output;  // standard output and standard error, interleaved, as UTF-8
};

// The full path of one of the operating system's own programs ("netsh.exe",
// "sc.exe", "taskkill.exe") in its system folder. Programs are never started
// by a bare name: Windows would look in this program's own folder first, and
// a file planted there would run with this process's rights.
std::filesystem::path systemProgram(const std::string& fileName);

// Runs a program, given by its full path (UTF-8), with its arguments, waits
// for it and collects what it printed, converted to UTF-8 from the console
// code page Windows tools write in. A failure only when the program could
// not be started at all; a path that is not absolute is refused.
Result<ProcessOutcome> runProcess(const std::string& program, const std::vector<std::string>& args);

// This process's id.
unsigned long currentProcessId();

// Ends every process running that program file (its full path, compared as
// Windows compares paths) other than this one, and waits a moment for each
// to be gone. A failure names the first that could not be ended.
Status endProcessesOf(const std::filesystem::path& program);

// Starts a program, given by its full path, with its arguments and does not
// wait for it. No command shell is involved, so nothing in the arguments is
// interpreted.
Status startProcess(const std::string& program, const std::vector<std::string>& args);

// The same with the ordinary rights of the user signed in at this desktop,
// never with this process's administrator rights: a program started from an
// elevated setup must not hand a cashier an administrator's file dialog.
// Fails when no desktop of a signed-in user runs; it never falls back to
// starting the program elevated.
Status startUnelevated(const std::string& program, const std::vector<std::string>& args);

// Opens a web address or a file the way a double click would (the shell's
// "open": the default browser, the program the file kind is linked with),
// with this process's rights, without looking up any program by name.
Status openWithShell(const std::string& target);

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
