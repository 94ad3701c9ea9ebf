// Before a sale: the link is checked, and a sale that an earlier run left
// open on the register is cancelled, so the new sale starts clean.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/sale_fixture.h"

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;

// A script step that makes the driver report these two states, whatever state the register is
// really in. It gives no result, so the call itself succeeds.
json saleStateStep(int ecrState, int saleState) { return {{"out", {{"ecr_state", ecrState}, {"sale_state", saleState}}}}; }

class SaleRecoveryTest : public SaleTest {};

TEST_F(SaleRecoveryTest, ASaleLeftOpenIsCancelledAndTheNewSaleProceeds) {
  ASSERT_NO_FATAL_FAILURE(connect({{"ecr_state", 5}}));
  Reply reply = sale(saleBody(1));

  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json["receipt_no"], 1);
  EXPECT_TRUE(log.contains("[SALE] found in-progress sale (state 3) — cancelling"));
  Procs procs = saleProcs();
  // The cancellation sits between the state check and ecr_state, the call with which a sale
  // normally goes on. The state isn't checked a second time.
  EXPECT_EQ(Procs(procs.begin(), procs.begin() + 3), (Procs{"ecr_sale_state", "cancel_sale", "ecr_state"}));
  EXPECT_EQ(saleCalls("ecr_sale_state")[0]["args"]["timeout_ms"], 2000);
  EXPECT_EQ(saleCalls("cancel_sale")[0]["args"]["timeout_ms"], 5000);
}

// A refused cancellation is followed by a fresh driver link.
TEST_F(SaleRecoveryTest, ARefusedCancellationStartsTheLinkAfresh) {
  ASSERT_NO_FATAL_FAILURE(connect());
  script({{"ecr_sale_state", {saleStateStep(5, 3)}}, {"cancel_sale", {{{"result", 8}}}}});
  Reply reply = sale(saleBody(1));
  EXPECT_EQ(reply.status, 200) << reply.body;
  Procs procs = saleProcs();
  // The check, the cancellation, the relink and ecr_state fill six places, so relink() stands for
  // three calls. The cancellation isn't tried again on the new link.
  EXPECT_EQ(Procs(procs.begin(), procs.begin() + 6),
            concat({{"ecr_sale_state", "cancel_sale"}, relink(), {"ecr_state"}}));
}

// Both values decide. 5 with sale state 3 is cancelled in the test above, but 5 with 0 or 15 is
// left alone, and so is sale state 3 under ecr state 1 or 13.
struct LeftAloneCase {
  int ecrState;
  int saleState;
};

class SaleRecoveryLeavesAloneTest : public SaleTest, public ::testing::WithParamInterface<LeftAloneCase> {};

TEST_P(SaleRecoveryLeavesAloneTest, NothingIsCancelled) {
  ASSERT_NO_FATAL_FAILURE(connect());
  script({{"ecr_sale_state", {saleStateStep(GetParam().ecrState, GetParam().saleState)}}});
  Reply reply = sale(saleBody(1));
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(saleCalls("cancel_sale").empty());
  EXPECT_FALSE(log.contains("found in-progress sale"));
}

INSTANTIATE_TEST_SUITE_P(States, SaleRecoveryLeavesAloneTest,
                         ::testing::Values(LeftAloneCase{5, 0}, LeftAloneCase{5, 15}, LeftAloneCase{1, 3},
                                           LeftAloneCase{13, 3}));

TEST_F(SaleRecoveryTest, ThreeRetryableFailuresGiveTheThirdAsTheAnswer) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // Before the sale, result 6 is a state error worth retrying; from a sale line the same result is
  // answered as a declined card and isn't retryable.
  script({{"ecr_sale_state", {{{"result", 6}, {"detail", 517}, {"repeat", 3}}}}});
  Reply reply = sale(saleBody(1));

  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.json["code"], "VZ4_INVALID_STATE");
  EXPECT_EQ(reply.json["errno"], 6);
  EXPECT_EQ(reply.json["retryable"], true);
  EXPECT_EQ(reply.json["error"], "ecr_sale_state: VelmoInvalidEcrStateError (detail=517 SocketTimeout)");
  for (int attempt = 1; attempt <= 3; ++attempt) {
    EXPECT_TRUE(log.contains("[SALE] connection attempt " + std::to_string(attempt) +
                             "/3 failed (VZ4_INVALID_STATE) — retrying"));
  }
  EXPECT_EQ(saleProcs(), (Procs{"ecr_sale_state", "ecr_sale_state", "ecr_sale_state"}));
  // Three attempts have two pauses between them, and the answer follows the last failure without a
  // further wait.
  EXPECT_EQ(saleSleeps(), (std::vector<Clock::duration>{600ms, 600ms}));
}

TEST_F(SaleRecoveryTest, ARetryableFailureThenReadyGoesOn) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // Only the first check is scripted to fail, so the second reports the real state and the sale
  // goes ahead.
  script({{"ecr_sale_state", {{{"result", 7}}}}});
  Reply reply = sale(saleBody(1));
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(log.count("[SALE] connection attempt"), 1u);
  EXPECT_TRUE(log.contains("[SALE] connection attempt 1/3 failed (VZ4_INVALID_STATE) — retrying"));
}

TEST_F(SaleRecoveryTest, ANonRetryableFailureIsAnsweredAtOnce) {
  ASSERT_NO_FATAL_FAILURE(connect());
  script({{"ecr_sale_state", {{{"result", 8}}}}});
  Reply reply = sale(saleBody(1));
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.body,
            "{\"success\":false,\"code\":\"VZ4_INVALID_OPERATION\",\"errno\":8,"
            "\"error\":\"ecr_sale_state: VelmoInvalidOperationError\","
            "\"raw\":\"ecr_sale_state: VelmoInvalidOperationError\"}\n");
  // Result 8 isn't retryable, so there is one check, no pause and no attempt line, and the body
  // leaves the retryable field out.
  EXPECT_FALSE(log.contains("connection attempt"));
  EXPECT_EQ(saleProcs(), (Procs{"ecr_sale_state"}));
  EXPECT_TRUE(saleSleeps().empty());
}

TEST_F(SaleRecoveryTest, ADeadLinkIsReEstablishedBeforeTheSale) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ecr.CloseAll();  // the driver lost the register since the last request
  Reply reply = sale(saleBody(1));
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(log.contains("[SALE] ECR not connected/initialized — re-establishing (up to 20s)"));
  Procs procs = saleProcs();
  // The seven calls compared are the failed state check, five for the reconnection and a second
  // check, which has to pass before the sale starts.
  EXPECT_EQ(Procs(procs.begin() + 1, procs.begin() + 8),
            concat({{"ecr_sale_state"}, reconnected(), {"ecr_sale_state"}}));
}

TEST_F(SaleRecoveryTest, ALinkThatStaysDownIsTriedThreeTimes) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // One failed check starts the first round. The very high repeat must outlast three rounds of up
  // to 20 seconds each, because a single successful initialize would restore the link.
  script({{"ecr_sale_state", {{{"result", 2}}}}, {"initialize", {{{"result", 2}, {"repeat", 100000}}}}});
  Reply reply = sale(saleBody(1));

  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.json["code"], "VZ4_CONNECTION");
  EXPECT_EQ(reply.json["errno"], 2);
  EXPECT_EQ(reply.json["error"], "ECR bağlantısı kurulamadı: VelmoConnectionError");
  EXPECT_EQ(log.count("re-establishing (up to 20s)"), 3u);
  EXPECT_EQ(log.count("[SALE] connection attempt"), 3u);
  EXPECT_TRUE(log.contains("[SALE] connection attempt 3/3 failed (VZ4_CONNECTION) — retrying"));
  // ecr_state comes after a passed check, so its absence shows that the sale itself was never
  // begun.
  EXPECT_TRUE(saleCalls("ecr_state").empty());
}

}  // namespace
}  // namespace velmo::testing
