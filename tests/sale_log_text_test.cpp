/*
 * Pins the exact text that numbers take and the way durations are rounded, with the expected value
 * written beside each input.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "sale/log_text.h"

namespace velmo {
namespace {

using namespace std::chrono_literals;

TEST(ShortestNumber, PrintsTheShortestExactForm) {
  // 0.1 + 0.2 needs all 17 digits to read back as the same double, so nothing shorter is exact.
  const std::pair<double, const char*> cases[] = {
      {7, "7"},         {7.5, "7.5"},         {-1, "-1"},         {0.5, "0.5"},         {1, "1"},
      {0.0001, "0.0001"}, {0.00001, "1e-05"}, {123456, "123456"}, {1e6, "1e+06"},       {1234567, "1.234567e+06"},
      {-0.0, "-0"},     {0.1 + 0.2, "0.30000000000000004"},       {2.5e-5, "2.5e-05"},  {1e21, "1e+21"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(shortestNumber(value), text) << text;
}

TEST(RoundDuration, RoundsHalvesAwayFromZero) {
  auto ms = [](auto d) { return std::chrono::duration_cast<Clock::duration>(d); };
  EXPECT_EQ(roundDuration(ms(1234567us), 1ms), ms(1235ms));
  // The 499 microseconds fall just short of half a millisecond, so the value stays at 1234.
  EXPECT_EQ(roundDuration(ms(1234499us), 1ms), ms(1234ms));
  EXPECT_EQ(roundDuration(ms(1500us), 1ms), ms(2ms));
  EXPECT_EQ(roundDuration(ms(-1500us), 1ms), ms(-2ms));
  EXPECT_EQ(roundDuration(ms(31400ms), 1s), ms(31s));
}

}  // namespace
}  // namespace velmo
