// The version reply: the sidecar's version is the one the project declares,
// beside what the driver library reports of itself.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/handler_fixture.h"
#include "support/project_version.h"

namespace velmo {
namespace {

using nlohmann::ordered_json;

class VersionReplyTest : public testing::HandlerTest {};

TEST_F(VersionReplyTest, CarriesTheDeclaredVersionAndTheLibrarysOwn) {
  sim.writeScenario({{"version", "ZEL4 ext 3.2.1"}});
  testing::Reply reply = call(&Handler::handleVersion, "GET");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.json, (ordered_json{{"sidecar", testing::kProjectVersion}, {"dll", "ZEL4 ext 3.2.1"}}))
      << reply.body;
}

}  // namespace
}  // namespace velmo
