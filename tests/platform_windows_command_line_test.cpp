/*
 * Checks the quoting of Windows command lines in two ways: against exact expected text, and by
 * splitting the built line again and comparing the result with the arguments that went in. The
 * splitter below is plain C++ and calls no Windows function, so the round trip does not depend on
 * the system the test runs on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace velmo {
namespace {

using platform::quoteWindowsArgument;
using platform::windowsCommandLine;

// How a Windows program splits its command line (CommandLineToArgvW): the
// program name runs to the next quote when it starts with one, else to the
// first blank; in the arguments, 2n backslashes before a quote stand for n
// and the quote opens or closes a quoted part, 2n+1 stand for n and a quote;
// backslashes anywhere else are themselves.
std::vector<std::string> splitWindowsCommandLine(const std::string& line) {
  std::vector<std::string> args;
  size_t at = 0;
  if (!line.empty() && line[0] == '"') {
    // Backslashes have no special meaning in the program name. Without a closing quote the name is
    // the whole rest, because substr clips the huge count that npos - 1 gives.
    size_t close = line.find('"', 1);
    args.push_back(line.substr(1, close - 1));
    at = close == std::string::npos ? line.size() : close + 1;
  } else {
    size_t end = line.find_first_of(" \t");
    args.push_back(line.substr(0, end));
    at = end == std::string::npos ? line.size() : end;
  }
  for (;;) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    // Blanks are skipped before this check, so blanks at the end of the line add no empty
    // argument.
    if (at >= line.size()) return args;
    std::string arg;
    bool quoted = false;
    while (at < line.size() && (quoted || (line[at] != ' ' && line[at] != '\t'))) {
      // The run of backslashes is counted first because its meaning depends on whether a quote
      // follows.
      size_t backslashes = 0;
      while (at < line.size() && line[at] == '\\') ++backslashes, ++at;
      if (at < line.size() && line[at] == '"') {
        // Three backslashes and a quote give one backslash and a literal quote; four give two
        // backslashes, and the quote then opens or closes a quoted part.
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
        } else {
          quoted = !quoted;
        }
        ++at;
      } else {
        arg.append(backslashes, '\\');
        // After backslashes the next character may be a blank that ends the argument, so the test
        // is repeated here. Without it an unquoted blank would be swallowed into the argument.
        if (at < line.size() && (quoted || (line[at] != ' ' && line[at] != '\t'))) arg += line[at++];
      }
    }
    // Added even when empty, which is how a bare pair of quotes arrives as an empty argument.
    args.push_back(arg);
  }
}

struct QuoteCase {
  const char* story;
  std::string arg;
  std::string want;
};

TEST(WindowsCommandLine, QuotesAnArgumentOnlyWhereItMust) {
  // Backslashes are doubled just where a quote follows, and the closing quote counts too: a single
  // backslash before it would turn it into a literal quote and run on into the next argument.
  const std::vector<QuoteCase> cases = {
      {"plain word", "install", "install"},
      {"backslashes without a blank", "C:\\Velmo\\x.exe", "C:\\Velmo\\x.exe"},
      {"a path with a space is one argument", "program=C:\\Program Files\\Velmo\\velmo-zel4-sidecar.exe",
       "\"program=C:\\Program Files\\Velmo\\velmo-zel4-sidecar.exe\""},
      {"a rule name with spaces", "name=TORVA Velmo ZEL4 Sidecar", "\"name=TORVA Velmo ZEL4 Sidecar\""},
      {"embedded quotes", "say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a quote alone needs quoting", "a\"b", "\"a\\\"b\""},
      {"a backslash before a quote is doubled", "a\\\"b", "\"a\\\\\\\"b\""},
      {"a trailing backslash is doubled before the closing quote", "C:\\dir with space\\",
       "\"C:\\dir with space\\\\\""},
      {"two trailing backslashes become four", "a b\\\\", "\"a b\\\\\\\\\""},
      {"backslashes inside stay single", "C:\\a b\\c", "\"C:\\a b\\c\""},
      {"empty argument", "", "\"\""},
      {"a tab", "a\tb", "\"a\tb\""},
  };
  for (const QuoteCase& c : cases) EXPECT_EQ(quoteWindowsArgument(c.arg), c.want) << c.story;
}

TEST(WindowsCommandLine, QuotesTheProgramPathOnlyWithABlank) {
  EXPECT_EQ(windowsCommandLine("C:\\Velmo\\velmo-zel4-sidecar.exe", {"start"}),
            "C:\\Velmo\\velmo-zel4-sidecar.exe start");
  EXPECT_EQ(windowsCommandLine("C:\\Program Files\\Velmo\\velmo-zel4-sidecar.exe", {"tray"}),
            "\"C:\\Program Files\\Velmo\\velmo-zel4-sidecar.exe\" tray");
  EXPECT_EQ(windowsCommandLine("netsh", {"advfirewall", "firewall", "delete", "rule", "name=TORVA Velmo ZEL4 Sidecar"}),
            "netsh advfirewall firewall delete rule \"name=TORVA Velmo ZEL4 Sidecar\"");
  EXPECT_EQ(windowsCommandLine("prog", {}), "prog");
  EXPECT_EQ(windowsCommandLine("prog", {""}), "prog \"\"");
}

TEST(WindowsCommandLine, EveryArgumentArrivesUnchanged) {
  const std::vector<std::string> args = {
      "",       " ",          "\\",         "\\\\",          "a\\",           "a b\\",
      "\"",     "\\\"",       "\"\"",       "a\\\\\"b c",    "C:\\Program Files\\",
      "tab\there", "\"quoted\"", "x=\"C:\\p q\\\"", "trailing \\\\\\", "end\"",  "ş ğ ü",
  };
  // One program path has a blank and one has none, so both the quoted and the bare form of the
  // name are split.
  for (const std::string& program : {std::string("C:\\Velmo\\sidecar.exe"), std::string("C:\\Program Files\\s.exe")}) {
    std::vector<std::string> want = {program};
    want.insert(want.end(), args.begin(), args.end());
    EXPECT_EQ(splitWindowsCommandLine(windowsCommandLine(program, args)), want) << program;
  }
  // With "next" behind it, an argument whose quoted part stays open would show up merged with its
  // neighbour.
  for (const std::string& arg : args) {
    EXPECT_EQ(splitWindowsCommandLine(windowsCommandLine("p", {arg, "next"})),
              (std::vector<std::string>{"p", arg, "next"}))
        << "[" << arg << "]";
  }
}

}  // namespace
}  // namespace velmo
