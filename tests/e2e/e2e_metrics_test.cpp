// The running program's /metrics: it needs the key, answers in Prometheus's
// text format while a slow sale holds the register, and names requests by
// their route.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <httplib.h>

#include "e2e/register_steps.h"
#include "e2e/scenario_file.h"
#include "e2e/sidecar_process.h"
#include "support/metric_sample.h"

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;

// Reads the journal afresh from the top on each call, so a caller can poll it while the program is
// still running. A file that does not exist yet gives no lines, and the answer is false rather
// than an error.
bool journalHas(const std::filesystem::path& journal, const std::string& proc) {
  std::ifstream in(journal, std::ios::binary);
  // The match is on raw text, not parsed JSON. The closing quote keeps a longer name that starts
  // with the same letters from matching.
  const std::string wanted = "\"proc\":\"" + proc + "\"";
  for (std::string line; std::getline(in, line);) {
    if (line.find(wanted) != std::string::npos) return true;
  }
  return false;
}

TEST(MetricsEndToEnd, NeedTheKeyAndAnswerWhileASlowSaleHoldsTheRegister) {
  SidecarProcess sidecar;
  const std::filesystem::path journal = sidecar.folder() / "journal.jsonl";
  sidecar.setEnv("VELMOSIM_JOURNAL", journal.string());
  writeScenario(sidecar, nlohmann::json::object());
  sidecar.start();
  httplib::Client client("127.0.0.1", sidecar.port());
  client.set_read_timeout(60s);
  ASSERT_EQ(pairRegister(client), "");

  auto keyless = client.Get("/metrics");
  ASSERT_TRUE(keyless);
  EXPECT_EQ(keyless->status, 401);
  EXPECT_EQ(keyless->body, "{\"error\":\"unauthorized\"}\n");
  auto unknown = client.Get("/api/no-such-route?x=1", kKey);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);

  // The sale's last step takes long (the simulator reads the new scenario at
  // its next call): the sale lock is held all along.
  writeScenario(sidecar, {{"latency_ms", {{"end_sale", 5000}}}});
  // Atomic because this thread reads it while the seller runs. The plain string beside it is read
  // only after join().
  std::atomic<bool> saleAnswered{false};
  std::string sold;
  // Declared after the two variables it writes to, so a failed ASSERT that leaves early joins the
  // thread before they are destroyed.
  std::jthread seller([&] {
    httplib::Client own("127.0.0.1", sidecar.port());
    own.set_read_timeout(60s);
    sold = sellOnce(own);
    saleAnswered = true;
  });
  // Waits up to 400 × 50 ms, about 20 seconds, until the sale has reached its payments, with the
  // slow end_sale still to come.
  for (int i = 0; i < 400 && !journalHas(journal, "add_payment"); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(journalHas(journal, "add_payment")) << "the sale did not get to its payments";

  auto during = client.Get("/metrics", kKey);
  // Looked at after the reply has arrived: if the sale has not ended even now, the reply came
  // during it.
  const bool saleEndedBefore = saleAnswered || journalHas(journal, "end_sale");
  ASSERT_TRUE(during);
  EXPECT_FALSE(saleEndedBefore) << "/metrics answered only after the sale";
  EXPECT_EQ(during->status, 200);
  EXPECT_EQ(during->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  // The series must already be there with the value 0, because an empty optional does not equal 0.
  EXPECT_EQ(metricSample(during->body, R"(velmo_sales_total{code="",outcome="ok"})"), 0);
  EXPECT_GE(metricSample(during->body, "velmo_http_connections_open").value_or(0), 2) << "this one and the seller's";
  seller.join();
  ASSERT_EQ(sold, "");

  auto after = client.Get("/metrics", kKey);
  ASSERT_TRUE(after);
  const std::string& text = after->body;
  EXPECT_EQ(metricSample(text, R"(velmo_sales_total{code="",outcome="ok"})"), 1);
  EXPECT_EQ(metricSample(text, "velmo_register_up"), 1);
  EXPECT_EQ(metricSample(text, R"(velmo_http_requests_total{route="/metrics",status="401"})"), 1);
  // Counts only the request made during the sale; the reply being read does not include itself.
  EXPECT_EQ(metricSample(text, R"(velmo_http_requests_total{route="/metrics",status="200"})"), 1);
  EXPECT_EQ(metricSample(text, R"(velmo_http_requests_total{route="/api/sale",status="200"})"), 1);
  EXPECT_EQ(metricSample(text, R"(velmo_http_requests_total{route="unmatched",status="404"})"), 1);
  EXPECT_EQ(text.find("no-such-route"), std::string::npos) << "a client's path never becomes a label";
  // The +Inf bucket is cumulative and holds each timed call, however slow.
  EXPECT_GE(metricSample(text, R"(velmo_driver_call_duration_seconds_bucket{procedure="end_sale",le="+Inf"})").value_or(0),
            1);
  EXPECT_GT(metricSample(text, "process_start_time_seconds").value_or(0), 1.6e9);
}

}  // namespace
}  // namespace velmo::testing
