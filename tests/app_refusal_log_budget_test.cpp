// The ration of log lines for refused requests without the key: a minute
// takes its share, the rest are counted and reported once, after that minute.

#include <gtest/gtest.h>

#include <chrono>

#include "app/http/refusal_log_budget.h"
#include "support/manual_clock.h"

namespace velmo {
namespace {

using std::chrono::seconds;

TEST(RefusalLogBudget, AMinuteTakesItsShareAndTheRestAreReportedOnceAfterIt) {
  testing::ManualClock clock;
  RefusalLogBudget budget(clock);

  int written = 0;
  for (int i = 0; i < 1000; ++i) written += budget.allow() ? 1 : 0;
  EXPECT_EQ(written, RefusalLogBudget::kLinesPerMinute);
  EXPECT_EQ(budget.takeLeftOut().refused, 0) << "reported while the minute still runs";

  clock.advance(seconds(59));
  EXPECT_FALSE(budget.allow());
  EXPECT_EQ(budget.takeLeftOut().refused, 0);

  clock.advance(seconds(1));
  EXPECT_EQ(budget.takeLeftOut().refused, 1000 - RefusalLogBudget::kLinesPerMinute + 1);
  EXPECT_EQ(budget.takeLeftOut().refused, 0) << "reported twice";
  EXPECT_TRUE(budget.allow()) << "the new minute has its own share";
}

TEST(RefusalLogBudget, NothingLeftOutIsNothingReported) {
  testing::ManualClock clock;
  RefusalLogBudget budget(clock);
  for (int i = 0; i < RefusalLogBudget::kLinesPerMinute; ++i) EXPECT_TRUE(budget.allow());
  clock.advance(seconds(120));
  EXPECT_EQ(budget.takeLeftOut().refused, 0);
}

// Answered requests without the key share the minute's lines with the
// refused ones, and are reported apart.
TEST(RefusalLogBudget, AnsweredAndRefusedRequestsShareTheMinuteAndAreCountedApart) {
  testing::ManualClock clock;
  RefusalLogBudget budget(clock);
  using Outcome = RefusalLogBudget::Outcome;
  int written = 0;
  for (int i = 0; i < 100; ++i) written += budget.allow(Outcome::Answered) ? 1 : 0;
  for (int i = 0; i < 10; ++i) written += budget.allow(Outcome::Refused) ? 1 : 0;
  EXPECT_EQ(written, RefusalLogBudget::kLinesPerMinute);

  clock.advance(seconds(60));
  const RefusalLogBudget::LeftOut leftOut = budget.takeLeftOut();
  EXPECT_EQ(leftOut.answered, 100 - RefusalLogBudget::kLinesPerMinute);
  EXPECT_EQ(leftOut.refused, 10);
}

}  // namespace
}  // namespace velmo
