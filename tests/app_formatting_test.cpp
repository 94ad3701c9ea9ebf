/*
 * Checks small text functions that need no running server: reading a 32-bit number, printing and
 * classifying a peer's address, matching a bearer header and finding the key among setup's
 * arguments. The tests call these functions directly and compare the results with fixed values.
 * They share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "app/entry.h"
#include "app/http/peer_address.h"
#include "app/http/pipeline.h"
#include "platform/config_env.h"

namespace velmo {
namespace {

using namespace std::chrono;

TEST(EnvInt, WholeText32BitDecimalWithOptionalSign) {
  struct Case {
    const char* text;
    bool ok;
    std::int32_t value;
  } cases[] = {
      {"9092", true, 9092},     {"+8080", true, 8080},     {"-5", true, -5},
      {"2147483647", true, 2147483647}, {"2147483648", false, 0}, {"-2147483649", false, 0},
      {"", false, 0},           {"80a", false, 0},         {" 80", false, 0},
      {"80 ", false, 0},        {"+", false, 0},           {"+-1", false, 0},
      {"0x10", false, 0},       {"1e3", false, 0},
  };
  for (const auto& c : cases) {
    std::optional<std::int32_t> value = parseInt32(c.text);
    EXPECT_EQ(value.has_value(), c.ok) << c.text;
    // The zeros in the failing rows are fillers and are not compared.
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(PeerAddress, IPv4PrintsPlainEvenOnADualStackSocket) {
  EXPECT_EQ(peerAddress("127.0.0.1", 5000), "127.0.0.1:5000");
  // An IPv4 peer of a dual-stack socket arrives in this mapped form and loses its prefix. IPv6
  // addresses get brackets, which set the port's colon apart from their own.
  EXPECT_EQ(peerAddress("::ffff:127.0.0.1", 5000), "127.0.0.1:5000");
  EXPECT_EQ(peerAddress("::1", 5000), "[::1]:5000");
  EXPECT_EQ(peerAddress("fe80::1", 80), "[fe80::1]:80");
}

TEST(PeerAddress, LoopbackPeers) {
  // Loopback is the whole 127 block, also in mapped form, and the prefix's hex digits may be upper
  // case.
  for (const char* ip : {"127.0.0.1", "127.8.9.10", "::1", "::ffff:127.0.0.1", "::FFFF:127.0.0.2"}) {
    EXPECT_TRUE(isLoopbackPeer(ip)) << ip;
  }
  // "1270.0.0.1" begins with 127 but without the dot after it, so comparing three characters would
  // not do.
  for (const char* ip : {"10.0.0.1", "192.168.1.5", "::ffff:10.0.0.1", "fe80::1", "", "1270.0.0.1"}) {
    EXPECT_FALSE(isLoopbackPeer(ip)) << ip;
  }
}

TEST(BearerKey, OnlyTheExactFormMatches) {
  const std::string key = "s3cret";
  EXPECT_TRUE(bearerMatches("Bearer s3cret", key));
  // Scheme case, spacing and length all count: a cut key and a longer one both fail.
  for (const char* header : {"bearer s3cret", "Bearer  s3cret", "Bearer s3cret ", " Bearer s3cret", "Bearer s3cre",
                             "Bearer s3cretX", "s3cret", ""}) {
    EXPECT_FALSE(bearerMatches(header, key)) << header;
  }
  // An empty key matches nothing, although the text after "Bearer " equals it.
  EXPECT_FALSE(bearerMatches("Bearer ", ""));
}

TEST(SetupKey, LastOptionWithAValueWins) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(setupKeyFrom(Args{"prog", "setup"}), "");
  EXPECT_EQ(setupKeyFrom(Args{"prog", "setup", "--api-key", "a", "--api-key", "b"}), "b");
  EXPECT_EQ(setupKeyFrom(Args{"prog", "setup", "--api-key"}), "");
  // The last option has no value, so the earlier "a" stands.
  EXPECT_EQ(setupKeyFrom(Args{"prog", "setup", "--api-key", "a", "--api-key"}), "a");
  EXPECT_EQ(setupKeyFrom(Args{"prog", "setup", "--api-key=a"}), "");
}

}  // namespace
}  // namespace velmo
