// /api/cancel-sale: one cancellation on the register under the sale lock.

#include <gtest/gtest.h>

#include <string>

#include "support/services_fixture.h"

namespace velmo::testing {
namespace {

class CancelSaleTest : public ServicesTest {};

TEST_F(CancelSaleTest, CancelsTheOpenSale) {
  pairQuickly();
  ASSERT_EQ(ecr.StartSale(5000), VelmoNoError);

  // The body is not JSON and the cancellation still succeeds, so the request needs no valid body.
  Reply reply = call("/api/cancel-sale", "POST", "not even json");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\"success\":true}\n");
  EXPECT_TRUE(log.contains("[CANCEL] sale cancelled"));
  EXPECT_EQ(sim.journalOf("cancel_sale").back()["args"]["timeout_ms"], 5000);
  // Asks the register directly: state 1 is its state at rest, with no sale open.
  EXPECT_EQ(ecr.EcrSaleState(1000).ecrState, 1);
}

TEST_F(CancelSaleTest, NoSaleOpenIsTheRegistersRefusal) {
  pairQuickly();
  Reply reply = call("/api/cancel-sale", "POST");
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.body,
            "{\"success\":false,\"code\":\"VZ4_INVALID_STATE\",\"errno\":6,\"retryable\":true,"
            "\"error\":\"cancel_sale: VelmoInvalidEcrStateError\","
            "\"raw\":\"cancel_sale: VelmoInvalidEcrStateError\"}\n");
  EXPECT_FALSE(log.contains("[CANCEL]"));
}

// Nothing is reconnected: a lost link is only reported.
TEST_F(CancelSaleTest, LostLinkIsReportedWithoutReconnecting) {
  pairQuickly();
  // Drops the link behind the service's back, so that the cancellation is the call that discovers
  // it.
  ecr.CloseAll();
  Reply reply = call("/api/cancel-sale", "POST");
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.json["code"], "VZ4_CONNECTION");
  EXPECT_EQ(reply.json["error"], "cancel_sale: VelmoConnectionError (detail=512 NotConnectedToDevice)");
  // The single initialize belongs to the time before the link was closed; a reconnection would
  // have added a second.
  EXPECT_EQ(sim.journalOf("initialize").size(), 1u);
}

TEST_F(CancelSaleTest, RefusedWithoutAnyDriverCall) {
  Reply unpaired = call("/api/cancel-sale", "POST");
  EXPECT_EQ(unpaired.status, 502);
  EXPECT_EQ(unpaired.json["code"], "VZ4_NOT_PAIRED");

  // The pairing goes straight into the store, which makes no driver call, unlike a real pairing.
  // The GET is then refused for its method and not for a missing pairing.
  ASSERT_TRUE(store->SavePair(simPairing()).ok());
  Reply get = call("/api/cancel-sale", "GET");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.body, "{\"error\":\"method not allowed\"}\n");
  // Covers both refusals above, since the journal has been empty from the start.
  EXPECT_TRUE(sim.journal().empty());
}

}  // namespace
}  // namespace velmo::testing
