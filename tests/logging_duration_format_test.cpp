/*
 * Checks the compact text formatDuration gives, from nanoseconds up to hours, including zero and a
 * negative value.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "logging/duration_format.h"

namespace velmo {
namespace {

using namespace std::chrono;

TEST(DurationFormat, CompactFormOfTheLog) {
  // Fractions lose their trailing zeros, so 1'500 ns is "1.5µs". From a minute up the smaller
  // units stay even when zero: 120 s is "2m0s" and 3'605 s is "1h0m5s".
  struct Case {
    nanoseconds d;
    const char* text;
  } cases[] = {
      {nanoseconds(0), "0s"},
      {nanoseconds(42), "42ns"},
      {nanoseconds(999), "999ns"},
      {microseconds(850), "850µs"},
      {nanoseconds(1'500), "1.5µs"},
      {microseconds(1'500), "1.5ms"},
      {nanoseconds(1'234'567), "1.234567ms"},
      {milliseconds(850), "850ms"},
      {milliseconds(1'234), "1.234s"},
      {milliseconds(2'500), "2.5s"},
      {seconds(1), "1s"},
      {seconds(31), "31s"},
      {seconds(120), "2m0s"},
      {milliseconds(90'002), "1m30.002s"},
      {milliseconds(123'500), "2m3.5s"},
      {seconds(3'605), "1h0m5s"},
      {hours(2), "2h0m0s"},
      {milliseconds(-1'500), "-1.5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.d), c.text) << c.d.count();
}

}  // namespace
}  // namespace velmo
