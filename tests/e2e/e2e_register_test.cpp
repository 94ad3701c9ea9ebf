// The register routes through the running program and the simulator: pairing
// that survives a restart, a sale whose answer matches the printed receipt,
// and unpairing.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "e2e/register_steps.h"
#include "e2e/sidecar_process.h"

namespace velmo::testing {
namespace {

using nlohmann::json;

// A request that got no reply becomes a JSON object naming the transport error, so the caller's
// comparison fails with the reason in view instead of dereferencing an empty result. The HTTP
// status is not looked at.
json getJson(httplib::Client& client, const char* path) {
  auto reply = client.Get(path, kKey);
  if (!reply) return json{{"transport_error", httplib::to_string(reply.error())}};
  // With exceptions off, a body that is not JSON comes back as a discarded value instead of
  // throwing here.
  return json::parse(reply->body, nullptr, false);
}

// "105,99" → 105.99
double liraText(const std::string& text) {
  std::string dotted = text;
  for (char& c : dotted) c = c == ',' ? '.' : c;
  return std::stod(dotted);
}

// The numbers of the last receipt in the simulator's printout.
struct PrintedReceipt {
  // The patterns capture digits without a sign, so -1 can only mean that the line was not found,
  // and a comparison with a real answer then fails.
  int receiptNo = -1;
  int zNo = -1;
  int eruNo = -1;
  double total = -1;
  double totalVat = -1;
  std::map<int, std::pair<double, double>> vatByRate;  // rate → (gross, VAT)
};

// Starts at the last "MALI FIS" in the file, so earlier receipts do not count. A missing file or
// one without that heading gives a receipt with its fields still at -1.
PrintedReceipt lastPrintedReceipt(const std::filesystem::path& printout) {
  std::ifstream in(printout);
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  auto start = all.rfind("MALI FIS");
  PrintedReceipt receipt;
  if (start == std::string::npos) return receipt;
  std::istringstream lines(all.substr(start));
  const std::regex numbers(R"(FIS NO: (\d+) +Z NO: (\d+))");
  const std::regex total(R"(^TOPLAM +\*([0-9.,]+))");
  const std::regex totalVat(R"(^TOPKDV +\*([0-9.,]+))");
  // A line such as "KDV %20 TUTAR 105,99 KDV 17,67" would be stored under 20 as (105.99, 17.67).
  const std::regex vatRow(R"(^KDV %(\d+) +TUTAR ([0-9.,]+) +KDV ([0-9.,]+))");
  const std::regex eru(R"(ERU NO: (\d+))");
  std::smatch m;
  // The match results point into the current line, so they are turned into numbers before the next
  // one is read. If a field appears twice, the later line wins.
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, m, numbers)) {
      receipt.receiptNo = std::stoi(m[1]);
      receipt.zNo = std::stoi(m[2]);
    } else if (std::regex_search(line, m, total)) {
      receipt.total = liraText(m[1]);
    } else if (std::regex_search(line, m, totalVat)) {
      receipt.totalVat = liraText(m[1]);
    } else if (std::regex_search(line, m, vatRow)) {
      receipt.vatByRate[std::stoi(m[1])] = {liraText(m[2]), liraText(m[3])};
    } else if (std::regex_search(line, m, eru)) {
      receipt.eruNo = std::stoi(m[1]);
    }
  }
  return receipt;
}

TEST(RegisterEndToEnd, PairingSurvivesARestartAndASaleAnswersWhatWasPrinted) {
  SidecarProcess sidecar;
  sidecar.start();
  {
    httplib::Client client("127.0.0.1", sidecar.port());
    auto paired = client.Post("/api/pair", kKey, R"({"serial":"VLM000000001"})", "application/json");
    ASSERT_TRUE(paired);
    ASSERT_EQ(paired->status, 200) << paired->body;
    json pair = json::parse(paired->body);
    EXPECT_EQ(pair["serial_number"], "VLM000000001");
    ASSERT_EQ(pair["sections"].size(), 3u);
    // Compares the whole object, so an extra or missing field fails too.
    EXPECT_EQ(pair["sections"][1], json({{"section", 2}, {"name", "GENEL"}, {"rate", 20}}));

    json status = getJson(client, "/api/pair/status");
    EXPECT_EQ(status["paired"], true) << status;
    EXPECT_EQ(status["serial"], "VLM000000001");
    EXPECT_NE(getJson(client, "/api/sections").dump().find("GENEL"), std::string::npos);
  }

  // No second pairing call follows, so the serial logged after the restart has to come from what
  // the first run kept.
  sidecar.stop();
  sidecar.start();
  ASSERT_TRUE(sidecar.waitForLog("[STARTUP] ECR connection restored for VLM000000001", std::chrono::seconds(10)))
      << sidecar.log();
  // The sale is sent only after this wait, as the connection is restored in the course of
  // start-up.
  EXPECT_TRUE(sidecar.waitForLog("[STARTUP] ECR usable: state=", std::chrono::seconds(10))) << sidecar.log();

  httplib::Client client("127.0.0.1", sidecar.port());
  auto sold = client.Post("/api/sale", kKey, kSale, "application/json");
  ASSERT_TRUE(sold);
  ASSERT_EQ(sold->status, 200) << sold->body;
  json sale = json::parse(sold->body);
  PrintedReceipt printed = lastPrintedReceipt(sidecar.folder() / "printout.txt");
  EXPECT_EQ(sale["success"], true);
  EXPECT_EQ(sale["receipt_no"], printed.receiptNo);
  EXPECT_EQ(sale["z_no"], printed.zNo);
  EXPECT_EQ(sale["eru_no"], printed.eruNo);
  EXPECT_DOUBLE_EQ(sale["totals"]["total_amount"].get<double>(), printed.total);
  EXPECT_DOUBLE_EQ(sale["totals"]["total_vat"].get<double>(), printed.totalVat);
  // The two payments add up to the printed total checked below: 50.00 + 55.99 = 105.99.
  EXPECT_DOUBLE_EQ(sale["totals"]["cash_payment_amount"].get<double>(), 50.0);
  EXPECT_DOUBLE_EQ(sale["totals"]["credit_card_payment_amount"].get<double>(), 55.99);
  // Equal sizes are needed as well as the loop, which goes through the answer's rows only and
  // would not notice a rate that was printed but left out of the answer.
  ASSERT_EQ(sale["vat"].size(), printed.vatByRate.size()) << sale;
  for (const auto& row : sale["vat"]) {
    int rate = static_cast<int>(row["rate"].get<double>());
    ASSERT_TRUE(printed.vatByRate.count(rate)) << row;
    EXPECT_DOUBLE_EQ(row["gross"].get<double>(), printed.vatByRate[rate].first) << row;
    EXPECT_DOUBLE_EQ(row["amount"].get<double>(), printed.vatByRate[rate].second) << row;
  }
  // Fixed values, because the answer and the printout could agree with each other and both be
  // wrong.
  EXPECT_EQ(printed.receiptNo, 1);
  EXPECT_DOUBLE_EQ(printed.total, 105.99);

  auto unpaired = client.Post("/api/unpair", kKey, "", "application/json");
  ASSERT_TRUE(unpaired);
  EXPECT_EQ(unpaired->status, 200) << unpaired->body;
  EXPECT_EQ(getJson(client, "/api/pair/status")["paired"], false);
  // The same body was accepted before, so the pairing is what makes the difference.
  auto refused = client.Post("/api/sale", kKey, kSale, "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 502);
  EXPECT_EQ(json::parse(refused->body)["code"], "VZ4_NOT_PAIRED");
}

}  // namespace
}  // namespace velmo::testing
