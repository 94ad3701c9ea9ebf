/*
 * Checks the escaping and shortening of client text before it is logged, so that a request cannot
 * forge a log line or flood the log.
 */
#include <gtest/gtest.h>

#include <string>

#include "logging/client_text.h"

namespace velmo {
namespace {

TEST(EscapeControls, LeavesNoWayToStartAnotherLogLine) {
  EXPECT_EQ(escapeControls("T-12/Masa 4 çay"), "T-12/Masa 4 çay");
  EXPECT_EQ(escapeControls("a\nb\rc\td"), "a\\nb\\rc\\td");
  // The length is passed because the literal holds a zero byte, which would otherwise end the
  // string after "x".
  EXPECT_EQ(escapeControls(std::string("x\0y\x1b[2J\x7f", 8)), "x\\x00y\\x1b[2J\\x7f");
  EXPECT_EQ(escapeControls("next\xC2\x85line"), "next\\u0085line");
}

TEST(ClientText, IsEscapedAndCutAt256BytesWithTheCutMarked) {
  const std::string a256(256, 'a');
  // In the "ş" case the text has 255 + 2 + 1 = 258 bytes. Byte 256 would split the letter, so 255
  // are kept and 3 reported.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"/api/sale", "/api/sale"},
      {"/x\n[SALE] OK forged", "/x\\n[SALE] OK forged"},
      {a256, a256},
      {a256 + "b", a256 + "...[+1 bytes]"},
      {std::string(10000, 'c'), std::string(256, 'c') + "...[+9744 bytes]"},
      // The cut is made before escaping: a control character counts as one byte.
      {std::string(255, 'a') + "\n\n", std::string(255, 'a') + "\\n...[+1 bytes]"},
      // "ş" straddling the cut goes whole.
      {std::string(255, 'a') + "şx", std::string(255, 'a') + "...[+3 bytes]"},
      {std::string(250, 'a') + "\xC2\x85" + "zzzz", std::string(250, 'a') + "\\u0085zzzz"},
  };
  for (const auto& [text, logged] : cases) EXPECT_EQ(clientText(text), logged) << text.size() << " bytes";
}

}  // namespace
}  // namespace velmo
