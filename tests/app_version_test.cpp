// The version reply: the sidecar's version is the one the project declares,
// beside what the driver library reports of itself.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/services_fixture.h"
#include "support/project_version.h"

namespace velmo {
namespace {

using nlohmann::ordered_json;

class VersionReplyTest : public testing::ServicesTest {};

// The library's version is the one it gave while loading.
TEST_F(VersionReplyTest, CarriesTheDeclaredVersionAndTheLibrarysOwn) {
  testing::Reply reply = call("/api/version", "GET");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.json, (ordered_json{{"sidecar", testing::kProjectVersion}, {"dll", ecr.Version()}})) << reply.body;
  EXPECT_EQ(reply.json["dll"], "VelmoExt Simulator");
}

}  // namespace
}  // namespace velmo
