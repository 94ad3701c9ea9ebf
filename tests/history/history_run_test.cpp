// Short histories of the real program under faults: every answer must hold
// against what the simulated register printed. Fixed seeds, so a failure can
// be run again with velmo_history --seed.

#include <gtest/gtest.h>

#include <string>

#include "history/history_check.h"
#include "history/history_run.h"

namespace velmo::history {
namespace {

class ShortHistory : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(ShortHistory, EveryAnswerHoldsAgainstThePrintout) {
  RecordedHistory history = runHistory({GetParam(), std::chrono::seconds(25)});
  ASSERT_FALSE(history.sales.empty());
  std::string report;
  for (const Violation& v : checkHistory(history)) report += describe(v, history.seed);
  EXPECT_EQ(report, "") << "sales=" << history.sales.size() << " kills=" << history.kills;
}

INSTANTIATE_TEST_SUITE_P(Seeds, ShortHistory, ::testing::Values(11u, 12u));

}  // namespace
}  // namespace velmo::history
