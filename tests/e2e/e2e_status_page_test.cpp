// The status page of the running program: the page and its data, without a
// key from this PC, showing the paired register and a sale just made, and
// the API's document it links to.

#include <gtest/gtest.h>

#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "e2e/register_steps.h"
#include "e2e/sidecar_process.h"
#include "support/project_version.h"

namespace velmo::testing {
namespace {

using nlohmann::json;

TEST(StatusPageEndToEnd, ShowsThePairedRegisterAndTheLastSale) {
  SidecarProcess sidecar;
  sidecar.start();
  httplib::Client client("127.0.0.1", sidecar.port());
  ASSERT_EQ(pairRegister(client), "");
  ASSERT_EQ(sellOnce(client), "");

  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("Velmo ZEL4 Sidecar"), std::string::npos);

  // The page links to the API's document, which the program serves itself.
  EXPECT_NE(page->body.find("<a href=\"/openapi.yaml\">"), std::string::npos);
  auto document = client.Get("/openapi.yaml");
  ASSERT_TRUE(document);
  EXPECT_EQ(document->status, 200);
  EXPECT_EQ(document->get_header_value("Content-Type"), "application/yaml");
  EXPECT_EQ(document->body.rfind("openapi: 3.1.", 0), 0u) << document->body.substr(0, 80);
  EXPECT_NE(document->body.find("\n  version: " + std::string(kProjectVersion) + "\n"), std::string::npos);

  auto reply = client.Get("/api/overview");
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200) << reply->body;
  json o = json::parse(reply->body);
  EXPECT_EQ(o["version"], kProjectVersion);
  EXPECT_EQ(o["driver"]["loaded"], true);
  EXPECT_NE(o["driver"]["path"].get<std::string>().find("velmoext.dll"), std::string::npos) << o["driver"];
  EXPECT_NE(o["driver"]["version"], "");
  EXPECT_EQ(o["pairing"]["serial"], "VLM000000001");
  EXPECT_EQ(o["register"]["status"], "ok");
  ASSERT_EQ(o["sales"].size(), 1u) << reply->body;
  EXPECT_EQ(o["sales"][0]["reference"], "E2E-1");
  EXPECT_EQ(o["sales"][0]["success"], true);
  EXPECT_GT(o["sales"][0]["receipt_no"].get<int>(), 0);

  // Another site's page that makes the browser ask gets nothing.
  auto foreign = client.Get("/api/overview", {{"Origin", "http://evil.example"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 401);
}

}  // namespace
}  // namespace velmo::testing
