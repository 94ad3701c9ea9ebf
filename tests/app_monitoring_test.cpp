// What the metrics and the overview's reachability say of sales and of the
// register, through the services on the simulator in virtual time: the
// counts a sale, a failed sale and a replayed one leave, what a register
// that stops answering does to the last-known state, and that a scrape asks
// the register nothing and waits for no sale.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "app/routes.h"
#include "driver/call_watch.h"
#include "ecr/register_reach.h"
#include "support/metric_sample.h"
#include "support/project_version.h"
#include "support/sale_fixture.h"

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;
using ojson = nlohmann::ordered_json;

class MonitoringTest : public SaleTest {
 protected:
  std::string metrics() {
    Reply reply = call("/metrics", "GET");
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto type = reply.headers.find("Content-Type");
    EXPECT_TRUE(type != reply.headers.end() && type->second == "text/plain; version=0.0.4; charset=utf-8");
    return reply.body;
  }

  std::optional<double> metric(const std::string& series) { return metricSample(metrics(), series); }

  ojson reachability() { return call("/api/overview", "GET").json["reachability"]; }
};

TEST_F(MonitoringTest, ASaleCountsAsOkAndRestartsTheAgeOfTheLastSale) {
  ASSERT_NO_FATAL_FAILURE(connect());
  clock.advance(10min);
  EXPECT_EQ(metric("velmo_last_sale_age_seconds"), 600) << "counted from the start while there was no sale";
  EXPECT_EQ(metric(R"(velmo_sales_total{code="",outcome="ok"})"), 0);

  ASSERT_EQ(sale(saleBody(2)).status, 200);
  clock.advance(42s);

  const std::string text = metrics();
  EXPECT_EQ(metricSample(text, R"(velmo_sales_total{code="",outcome="ok"})"), 1);
  EXPECT_EQ(metricSample(text, "velmo_last_sale_age_seconds"), 42);
  EXPECT_EQ(metricSample(text, "velmo_register_up"), 1);
  EXPECT_EQ(metricSample(text, "velmo_paper_present"), 1) << "the receipt was printed";
  EXPECT_EQ(metricSample(text, R"(velmo_driver_calls_total{procedure="end_sale",result="VelmoNoError"})"), 1);
  EXPECT_EQ(metricSample(text, R"(velmo_driver_call_duration_seconds_count{procedure="add_sale_item"})"), 2);
  EXPECT_EQ(metricSample(text, "velmo_keyed_sales_waiting"), 0);
}

TEST_F(MonitoringTest, AFailedSaleCountsByItsClientCodeAndKeepsTheAgeOfTheLastGoodOne) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_EQ(sale(saleBody(1)).status, 200);
  clock.advance(5min);
  script({{"add_sale_item", {{{"result", 9}}}}});

  Reply failed = sale(saleBody(1));
  ASSERT_EQ(failed.status, 502) << failed.body;
  ASSERT_EQ(failed.json["code"], "VZ4_NO_PAPER");

  const std::string text = metrics();
  EXPECT_EQ(metricSample(text, R"(velmo_sales_total{code="VZ4_NO_PAPER",outcome="failed"})"), 1);
  EXPECT_EQ(metricSample(text, R"(velmo_sales_total{code="",outcome="ok"})"), 1);
  EXPECT_EQ(metricSample(text, "velmo_last_sale_age_seconds"), 300);
  EXPECT_EQ(metricSample(text, "velmo_paper_present"), 0);
  EXPECT_EQ(metricSample(text, R"(velmo_driver_calls_total{procedure="add_sale_item",result="VelmoNoPrinterPaperError"})"),
            1);
  EXPECT_EQ(metricSample(text, "velmo_register_up"), 1) << "a register out of paper still answers";
}

TEST_F(MonitoringTest, AnAnswerReplayedFromItsRecordCountsAsReplayedNotAsASecondSale) {
  ASSERT_NO_FATAL_FAILURE(connect());
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(call("/api/sale", "POST", saleBody(1).dump(), {{"Idempotency-Key", "pos-7"}}).status, 200);
  }
  const std::string text = metrics();
  EXPECT_EQ(metricSample(text, R"(velmo_sales_total{code="",outcome="ok"})"), 1);
  EXPECT_EQ(metricSample(text, R"(velmo_sales_total{code="",outcome="replayed"})"), 1);
}

TEST_F(MonitoringTest, NothingIsKnownOfTheRegisterBeforeAnyCall) {
  clock.advance(3min);
  EXPECT_EQ(reachability(), ojson::parse(R"({"reachable":null,"checked_seconds_ago":null,
                                            "last_contact_seconds_ago":null})"));
  const std::string text = metrics();
  EXPECT_EQ(metricSample(text, "velmo_register_up"), 0);
  EXPECT_EQ(metricSample(text, "velmo_register_contact_age_seconds"), 180);
  EXPECT_EQ(metricSample(text, "velmo_paper_present"), std::nullopt) << "paper is shown once a call told";
  EXPECT_EQ(metricSample(text, "velmo_driver_loaded"), 1);
  EXPECT_EQ(metricSample(text, R"(velmo_build_info{version=")" + std::string(kProjectVersion) + R"("})"), 1);
  // The text format escapes a label value's backslashes (a Windows path's).
  auto labelValue = [](std::string value) {
    for (size_t at = value.find('\\'); at != std::string::npos; at = value.find('\\', at + 2)) value.insert(at, 1, '\\');
    return value;
  };
  EXPECT_EQ(metricSample(text, R"(velmo_driver_info{path=")" + labelValue(ecr.DLLPath()) + R"(",version=")" +
                                   labelValue(ecr.Version()) + R"("})"),
            1);
  EXPECT_TRUE(sim.journal().empty()) << "a scrape asks the register nothing";
}

TEST_F(MonitoringTest, ARegisterThatStopsAnsweringIsDownFromTheKeepersNextPass) {
  ASSERT_NO_FATAL_FAILURE(connect());
  services->keypad.keeperPass();
  EXPECT_EQ(reachability(), ojson::parse(R"({"reachable":true,"checked_seconds_ago":0,
                                            "last_contact_seconds_ago":0})"));

  // The link is gone: the state probe, and everything after it, fails.
  script({{"ecr_sale_state", {{{"result", 2}, {"detail", 512}, {"repeat", 1000}}}}});
  clock.advance(40s);
  services->keypad.keeperPass();
  clock.advance(5s);

  // The overview's own glance probes too, and fails as well.
  EXPECT_EQ(reachability(), ojson::parse(R"({"reachable":false,"checked_seconds_ago":0,
                                            "last_contact_seconds_ago":45})"));
  const std::string text = metrics();
  EXPECT_EQ(metricSample(text, "velmo_register_up"), 0);
  EXPECT_EQ(metricSample(text, "velmo_register_contact_age_seconds"), 45);
  EXPECT_EQ(metricSample(text, R"(velmo_driver_calls_total{procedure="ecr_sale_state",result="VelmoConnectionError"})"), 2);

  // Back: the next pass finds it.
  script(json::object());
  services->keypad.keeperPass();
  EXPECT_EQ(metric("velmo_register_up"), 1);
  EXPECT_EQ(metric("velmo_register_contact_age_seconds"), 0);
}

TEST_F(MonitoringTest, AScrapeWaitsForNoRegisterOperation) {
  ASSERT_NO_FATAL_FAILURE(connect());
  const std::size_t calls = sim.journal().size();
  // Held as a running sale holds it: a scrape that took it would never end.
  auto held = services->saleLock.hold();
  EXPECT_EQ(metric(R"(velmo_sales_total{code="",outcome="ok"})"), 0);
  EXPECT_EQ(sim.journal().size(), calls);
}

// What one driver call says of the link.
struct ContactCase {
  const char* name;
  Proc proc;
  std::optional<VelmoExtError> result;
  RegisterContact contact;
};

class RegisterContactTest : public ::testing::TestWithParam<ContactCase> {};

TEST_P(RegisterContactTest, TellsWhetherTheCallReachedTheRegister) {
  const ContactCase& c = GetParam();
  EXPECT_EQ(contactOf({c.proc, c.result, {}}), c.contact);
}

INSTANTIATE_TEST_SUITE_P(
    Results, RegisterContactTest,
    ::testing::Values(
        ContactCase{"success", Proc::ecrSaleState, VelmoNoError, RegisterContact::Reached},
        ContactCase{"refusal_of_the_register", Proc::startSale, VelmoInvalidEcrStateError, RegisterContact::Reached},
        ContactCase{"no_paper", Proc::checkPaper, VelmoNoPrinterPaperError, RegisterContact::Reached},
        ContactCase{"link_down_or_timed_out", Proc::ecrSaleState, VelmoConnectionError, RegisterContact::Lost},
        ContactCase{"payment_terminal_link", Proc::endSale, VelmoTsmConnectionError, RegisterContact::Lost},
        ContactCase{"never_initialised", Proc::ecrSaleState, VelmoNotInitializedError, RegisterContact::Lost},
        ContactCase{"argument_checked_by_the_library", Proc::addItem, VelmoInvalidArgumentError,
                    RegisterContact::Unknown},
        ContactCase{"procedure_missing", Proc::ecrSaleState, missingProcedureResult(Proc::ecrSaleState),
                    RegisterContact::Unknown},
        ContactCase{"undocumented_result", Proc::ecrSaleState, static_cast<VelmoExtError>(4711),
                    RegisterContact::Unknown},
        ContactCase{"callback_kept_by_the_library", Proc::setStateCb, VelmoNoError, RegisterContact::Unknown},
        ContactCase{"no_result_word", Proc::version, std::nullopt, RegisterContact::Unknown}),
    [](const ::testing::TestParamInfo<ContactCase>& row) { return std::string(row.param.name); });

// Over every procedure: the answers of the library alone (its version, the
// detail code, the callback's registration) say nothing of the link, any
// other call's link failure says it is lost.
TEST(RegisterContact, OnlyTheLibrarysOwnAnswersSayNothingOfTheLink) {
  const std::set<Proc> libraryAlone = {Proc::version, Proc::errorDetail, Proc::setStateCb};
  for (const Procedure& row : kProcedures) {
    const RegisterContact expected = libraryAlone.contains(row.proc) ? RegisterContact::Unknown : RegisterContact::Lost;
    EXPECT_EQ(contactOf({row.proc, VelmoConnectionError, {}}), expected) << row.exportName;
  }
}

// Over every procedure: only the paper check and a successful print (a
// sale's end, an X or Z report) tell that the printer has paper.
TEST(RegisterReachPaper, IsKnownFromThePaperCheckAndWhatPrintedOnly) {
  const std::set<Proc> tellPaper = {Proc::checkPaper, Proc::endSale, Proc::xReport, Proc::zReport};
  for (const Procedure& row : kProcedures) {
    RegisterReach reach;
    reach.note({row.proc, VelmoNoError, {}}, Clock::time_point{});
    const std::optional<bool> expected = tellPaper.contains(row.proc) ? std::optional<bool>(true) : std::nullopt;
    EXPECT_EQ(reach.seen().paperPresent, expected) << row.exportName;
  }
}

TEST(RoutePattern, NamesARequestByItsRouteNeverByTheClientsPath) {
  EXPECT_EQ(routePattern("/api/sale"), "/api/sale");
  EXPECT_EQ(routePattern("/metrics"), "/metrics");
  EXPECT_EQ(routePattern("/"), "/");
  for (const char* path : {"/api/sale/", "/api/sale/../state", "/wp-login.php", ""}) {
    EXPECT_EQ(routePattern(path), "unmatched") << path;
  }
}

}  // namespace
}  // namespace velmo::testing
