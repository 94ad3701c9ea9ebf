/*
 * Checks the helpers that make raw text fit for a message: quoting with escapes, trimming, and the
 * wording of an exit status. The first two run through tables of TextCase rows, and a failing row
 * prints its story so that it can be found.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "winsvc/command_text.h"

namespace velmo {
namespace {

struct TextCase {
  const char* story;
  // Built with an explicit length where a row holds a zero byte: from the bare literal "a\0b" the
  // string would end after the a.
  std::string text;
  std::string want;
};

TEST(CommandText, QuotedTextShowsWhereTheTextBeginsAndEnds) {
  const std::vector<TextCase> cases = {
      {"plain", "TORVA Velmo ZEL4 Sidecar", "\"TORVA Velmo ZEL4 Sidecar\""},
      {"empty", "", "\"\""},
      {"quotes", "say \"hi\"", "\"say \\\"hi\\\"\""},
      {"backslashes", "C:\\Velmo\\", "\"C:\\\\Velmo\\\\\""},
      {"line ends and tab", "a\r\nb\tc", "\"a\\r\\nb\\tc\""},
      {"other control characters", std::string("\x01\x1f\x7f", 3), "\"\\x01\\x1f\\x7f\""},
      {"a zero byte", std::string("a\0b", 3), "\"a\\x00b\""},
      {"UTF-8 stays as it is", "Simgeyi Kapat ş", "\"Simgeyi Kapat ş\""},
  };
  for (const TextCase& c : cases) EXPECT_EQ(quotedText(c.text), c.want) << c.story;
}

TEST(CommandText, TrimmedRemovesTheWhiteSpaceAround) {
  const std::vector<TextCase> cases = {
      {"nothing to trim", "Ok.", "Ok."},
      {"empty", "", ""},
      {"blank only", " \t\r\n\v\f", ""},
      {"around, not inside", "  The rule  was added.\r\n", "The rule  was added."},
      {"one character", " x ", "x"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(trimmed(c.text), c.want) << c.story;
}

TEST(CommandText, ExitStatusText) { EXPECT_EQ(exitStatusText(1), "exit status 1"); }

}  // namespace
}  // namespace velmo
