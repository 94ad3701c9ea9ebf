// Faults the real program must survive, with the simulator as its register:
// the process killed at each stage of a sale (also of one posted with an
// Idempotency-Key, whose retry must resolve it without printing twice), the
// register's link lost at each driver step of a sale, a flood of status
// requests during a slow sale, and the process killed again and again while
// it saves the pairing.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "e2e/register_steps.h"
#include "e2e/scenario_file.h"
#include "e2e/sidecar_process.h"
#include "store/sale_records.h"
#include "support/store_access.h"

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Journal = std::vector<json>;

// ---- The simulator's files in the program's folder ----

// Starts the program with a journal of its own, so one run's calls are not
// mixed with the previous run's.
std::filesystem::path startWithJournal(SidecarProcess& sidecar, const std::string& name) {
  std::filesystem::path journal = sidecar.folder() / (name + ".jsonl");
  sidecar.setEnv("VELMOSIM_JOURNAL", journal.string());
  sidecar.start();
  return journal;
}

// The journal's complete lines; a line cut short by a kill is left out.
Journal readJournal(const std::filesystem::path& file) {
  Journal lines;
  std::ifstream in(file, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    json parsed = json::parse(line, nullptr, false);
    if (!parsed.is_discarded()) lines.push_back(std::move(parsed));
  }
  return lines;
}

Journal journalFrom(const std::filesystem::path& file, std::size_t first) {
  Journal lines = readJournal(file);
  if (first >= lines.size()) return {};
  return Journal(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end());
}

bool waitForJournal(const std::filesystem::path& file, std::size_t first,
                    const std::function<bool(const Journal&)>& reached, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    if (reached(journalFrom(file, first))) return true;
    std::this_thread::sleep_for(1ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

std::size_t answered(const Journal& lines, const std::string& proc, int result = 0) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const json& line) {
    return line["proc"] == proc && line["result"] == result;
  }));
}

// Index of the first line of proc at or after from; lines.size() when none.
std::size_t indexOf(const Journal& lines, const std::string& proc, std::size_t from = 0) {
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (lines[i]["proc"] == proc) return i;
  }
  return lines.size();
}

json simState(const SidecarProcess& sidecar) {
  std::ifstream in(sidecar.folder() / "sim-state.json", std::ios::binary);
  return json::parse(in, nullptr, false);
}

std::string printout(const SidecarProcess& sidecar) {
  std::ifstream in(sidecar.folder() / "printout.txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t occurrences(const std::string& text, const std::string& fragment) {
  std::size_t count = 0;
  for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

// The end of the process, as a power cut or the task manager would bring it.
void killHard(SidecarProcess& sidecar) {
  ASSERT_GT(sidecar.pid(), 0);
  ASSERT_EQ(::kill(sidecar.pid(), SIGKILL), 0);
  ASSERT_TRUE(sidecar.waitForExit(10s).has_value()) << "the killed program did not end";
}

// ---- HTTP ----

struct Reply {
  int status = 0;  // 0: no reply
  json body;
  std::string text;
};

Reply replyOf(const httplib::Result& result) {
  Reply reply;
  if (!result) {
    reply.text = "no reply: " + httplib::to_string(result.error());
    return reply;
  }
  reply.status = result->status;
  reply.text = result->body;
  reply.body = json::parse(result->body, nullptr, false);
  return reply;
}

Reply sell(httplib::Client& client, const std::string& body = kSale) {
  return replyOf(client.Post("/api/sale", kKey, body, "application/json"));
}

Reply getReply(httplib::Client& client, const char* path) { return replyOf(client.Get(path, kKey)); }

std::string pairedWith(httplib::Client& client) {
  Reply status = getReply(client, "/api/pair/status");
  if (status.status != 200) return "pair status answered " + std::to_string(status.status) + " " + status.text;
  if (status.body["paired"] != true) return "not paired: " + status.text;
  return status.body["serial"].get<std::string>();
}

// Posts with `post` on a thread of its own and kills the program once its
// journal, from line `from`, shows the stage; whether it got there.
bool killOnceReached(SidecarProcess& sidecar, const std::filesystem::path& journal, std::size_t from,
                     const std::function<void(httplib::Client&)>& post,
                     const std::function<bool(const Journal&)>& reached) {
  bool got = false;
  {
    std::jthread held([&] {
      httplib::Client client("127.0.0.1", sidecar.port());
      client.set_read_timeout(150s);
      post(client);
    });
    got = waitForJournal(journal, from, reached, 30s);
    killHard(sidecar);
  }
  return got;
}

// The card terminal answers at the first poll: sales do not wait for it.
const json kPromptCard = {{"card", {{"polls", 0}}}};

// ---- Killed at each stage of a sale ----

struct KillStage {
  const char* name;
  json hold;  // the scenario that holds the sale at this stage
  std::function<bool(const Journal&)> reached;
  int saleState;  // what the register reports for the sale it kept
  bool hadLines;  // the cancelled sale is printed as such
};

json holdCall(const char* proc, json before = json::array()) {
  before.push_back({{"delay_ms", 120000}});
  return {{"card", {{"polls", 0}}}, {"script", {{proc, before}}}};
}

std::vector<KillStage> killStages() {
  return {
      {"SaleOpened", holdCall("set_sale_type"), [](const Journal& j) { return answered(j, "start_sale") == 1; }, 3,
       false},
      {"LineAdded", holdCall("add_sale_item", json::array({json::object()})),
       [](const Journal& j) { return answered(j, "add_sale_item") == 1; }, 3, true},
      {"PaymentMade", holdCall("end_sale"), [](const Journal& j) { return answered(j, "add_payment") == 1; }, 3,
       true},
      {"WaitingForTheCard", {{"card", {{"polls", 100000}}}},
       [](const Journal& j) {
         std::size_t end = indexOf(j, "end_sale");
         return end < j.size() && indexOf(j, "ecr_sale_state", end) < j.size();
       },
       6, true},
  };
}

class KilledMidSale : public ::testing::TestWithParam<KillStage> {};

TEST_P(KilledMidSale, TheNextStartCancelsTheKeptSaleAndSellsTheNextReceipt) {
  const KillStage& stage = GetParam();
  SidecarProcess sidecar;
  writeScenario(sidecar, kPromptCard);
  std::filesystem::path firstRun = startWithJournal(sidecar, "first-run");
  {
    httplib::Client client("127.0.0.1", sidecar.port());
    ASSERT_EQ(pairRegister(client), "");
    Reply first = sell(client);
    ASSERT_EQ(first.status, 200) << first.text;
    ASSERT_EQ(first.body["receipt_no"], 1);
  }

  writeScenario(sidecar, stage.hold);
  const std::size_t saleStart = readJournal(firstRun).size();
  const bool reached =
      killOnceReached(sidecar, firstRun, saleStart, [](httplib::Client& client) { sell(client); }, stage.reached);
  ASSERT_TRUE(reached) << "the sale never reached the stage";
  json kept = simState(sidecar);
  ASSERT_TRUE(kept["sale"].is_object()) << "the register kept no sale: " << kept.dump(2);
  EXPECT_EQ(kept["sale"]["ecr_state"], 5);
  EXPECT_EQ(kept["sale"]["sale_state"], stage.saleState);

  writeScenario(sidecar, kPromptCard);
  std::filesystem::path secondRun = startWithJournal(sidecar, "second-run");
  EXPECT_TRUE(sidecar.waitForLog("[STARTUP] ECR usable: state=5 saleState=" + std::to_string(stage.saleState), 10s))
      << sidecar.log();
  httplib::Client client("127.0.0.1", sidecar.port());
  EXPECT_EQ(pairedWith(client), "VLM000000001");

  Reply next = sell(client);
  ASSERT_EQ(next.status, 200) << next.text;
  EXPECT_EQ(next.body["receipt_no"], 2) << "the interrupted sale printed nothing";
  EXPECT_EQ(next.body["z_no"], 1);
  EXPECT_DOUBLE_EQ(next.body["totals"]["total_amount"].get<double>(), 105.99);
  EXPECT_TRUE(sidecar.waitForLog(
      "[SALE] found in-progress sale (state " + std::to_string(stage.saleState) + ") — cancelling", 1s));
  Journal calls = readJournal(secondRun);
  std::size_t cancel = indexOf(calls, "cancel_sale");
  ASSERT_LT(cancel, calls.size()) << "the kept sale was not cancelled";
  EXPECT_EQ(calls[cancel]["result"], 0);
  EXPECT_LT(cancel, indexOf(calls, "start_sale")) << "cancelled before the next sale opens";

  EXPECT_TRUE(simState(sidecar)["sale"].is_null());
  const std::string printed = printout(sidecar);
  EXPECT_EQ(occurrences(printed, "URUN ADEDI"), 2u) << printed;
  EXPECT_EQ(occurrences(printed, "FIS IPTAL EDILDI"), stage.hadLines ? 1u : 0u) << printed;
  EXPECT_EQ(pairedWith(client), "VLM000000001");
}

INSTANTIATE_TEST_SUITE_P(Stages, KilledMidSale, ::testing::ValuesIn(killStages()),
                         [](const ::testing::TestParamInfo<KillStage>& param) { return param.param.name; });

// ---- Killed at each stage of a sale posted with an Idempotency-Key ----

struct KeyedKillStage {
  const char* name;
  json hold;
  std::function<bool(const Journal&)> reached;
  int keptSaleState;  // 0: the register kept no open sale
  bool printed;       // the interrupted sale's receipt came out before the kill
};

std::vector<KeyedKillStage> keyedKillStages() {
  std::vector<KeyedKillStage> stages = {
      // The register's receipt numbering is read, nothing of the sale is sent.
      {"NumberingRead", holdCall("set_cashier_name"),
       [](const Journal& j) { return answered(j, "current_slip_no") == 1; }, 0, false},
  };
  for (const KillStage& stage : killStages()) {
    stages.push_back({stage.name, stage.hold, stage.reached, stage.saleState, false});
  }
  // The receipt is printed and the answer was being read back.
  // The read-back after the sale ended: the second read of the numbering.
  stages.push_back({"ReadingTheReceipt", holdCall("receipt_data"),
                    [](const Journal& j) { return answered(j, "current_slip_no") == 2; }, 0, true});
  stages.push_back({"AnswerReady", holdCall("vat_data_of_sale"),
                    [](const Journal& j) { return answered(j, "receipt_data") == 1; }, 0, true});
  return stages;
}

class KilledMidKeyedSale : public ::testing::TestWithParam<KeyedKillStage> {};

Reply sellKeyed(httplib::Client& client, const std::string& key) {
  httplib::Headers headers = kKey;
  headers.emplace("Idempotency-Key", key);
  return replyOf(client.Post("/api/sale", headers, kSale, "application/json"));
}

TEST_P(KilledMidKeyedSale, TheRetryAnswersThePrintedReceiptOrSellsItOnceAndThenReplays) {
  const KeyedKillStage& stage = GetParam();
  SidecarProcess sidecar;
  writeScenario(sidecar, kPromptCard);
  std::filesystem::path firstRun = startWithJournal(sidecar, "first-run");
  {
    httplib::Client client("127.0.0.1", sidecar.port());
    ASSERT_EQ(pairRegister(client), "");
    Reply first = sellKeyed(client, "pos-1");
    ASSERT_EQ(first.status, 200) << first.text;
    ASSERT_EQ(first.body["receipt_no"], 1);
  }

  writeScenario(sidecar, stage.hold);
  const std::size_t saleStart = readJournal(firstRun).size();
  const bool reached = killOnceReached(
      sidecar, firstRun, saleStart, [](httplib::Client& client) { sellKeyed(client, "pos-2"); }, stage.reached);
  ASSERT_TRUE(reached) << "the sale never reached the stage";
  json kept = simState(sidecar)["sale"];
  if (stage.keptSaleState == 0) {
    EXPECT_TRUE(kept.is_null()) << kept.dump();
  } else {
    ASSERT_TRUE(kept.is_object());
    EXPECT_EQ(kept["sale_state"], stage.keptSaleState);
  }
  EXPECT_EQ(occurrences(printout(sidecar), "URUN ADEDI"), stage.printed ? 2u : 1u);

  writeScenario(sidecar, kPromptCard);
  std::filesystem::path secondRun = startWithJournal(sidecar, "second-run");
  httplib::Client client("127.0.0.1", sidecar.port());
  Reply retry = sellKeyed(client, "pos-2");
  ASSERT_EQ(retry.status, 200) << retry.text << "\n" << sidecar.log();
  EXPECT_EQ(retry.body["receipt_no"], 2);
  EXPECT_DOUBLE_EQ(retry.body["totals"]["total_amount"].get<double>(), 105.99);
  Journal calls = readJournal(secondRun);
  EXPECT_EQ(answered(calls, "start_sale"), stage.printed ? 0u : 1u);
  EXPECT_EQ(indexOf(calls, "end_sale") < calls.size(), !stage.printed);
  const std::string printed = printout(sidecar);
  EXPECT_EQ(occurrences(printed, "URUN ADEDI"), 2u) << "one receipt for the interrupted sale\n" << printed;
  EXPECT_TRUE(simState(sidecar)["sale"].is_null());

  // Settled: the same request again is answered from the record.
  const std::size_t settled = readJournal(secondRun).size();
  Reply replay = sellKeyed(client, "pos-2");
  EXPECT_EQ(replay.status, 200);
  EXPECT_EQ(replay.text, retry.text);
  calls = journalFrom(secondRun, settled);
  EXPECT_EQ(indexOf(calls, "start_sale"), calls.size());
  EXPECT_EQ(indexOf(calls, "current_slip_no"), calls.size()) << "the register was not asked";
  Reply earlier = sellKeyed(client, "pos-1");
  EXPECT_EQ(earlier.body["receipt_no"], 1) << "the first run's record survived the kill";
  EXPECT_EQ(occurrences(printout(sidecar), "URUN ADEDI"), 2u);
}

INSTANTIATE_TEST_SUITE_P(Stages, KilledMidKeyedSale, ::testing::ValuesIn(keyedKillStages()),
                         [](const ::testing::TestParamInfo<KeyedKillStage>& param) { return param.param.name; });

// A keyed sale killed while the register closed it, before its receipt
// printed; after the restart a sale without a key and of the same total
// sells first. The interrupted sale's retry must never be answered with that
// other sale's receipt: it is settled before the other sale opens, found not
// printed, and sold again.
TEST(KilledBeforeItsReceipt, ASaleOfTheSameTotalSoldFirstIsNeverTheRetrysAnswer) {
  auto body = [](const char* item) {
    return json{{"items", {{{"name", item}, {"price", 20}, {"qty", 1}, {"vat", 20}}}},
                {"payments", {{{"type", "cash"}, {"amount", 20}}}}}
        .dump();
  };
  const std::string saleA = body("ELMA-A");
  const std::string saleB = body("ARMUT-B");
  auto keyedA = [&](httplib::Client& client) {
    httplib::Headers headers = kKey;
    headers.emplace("Idempotency-Key", "dir-a");
    return replyOf(client.Post("/api/sale", headers, saleA, "application/json"));
  };

  SidecarProcess sidecar;
  writeScenario(sidecar, {{"latency_ms", {{"end_sale", 3000}}}});
  std::filesystem::path firstRun = startWithJournal(sidecar, "first-run");
  {
    httplib::Client client("127.0.0.1", sidecar.port());
    ASSERT_EQ(pairRegister(client), "");
  }
  bool closing = false;
  {
    std::jthread held([&] {
      httplib::Client client("127.0.0.1", sidecar.port());
      client.set_read_timeout(30s);
      keyedA(client);
    });
    closing = waitForJournal(firstRun, 0, [](const Journal& j) { return answered(j, "add_sale_item") == 1; }, 30s);
    std::this_thread::sleep_for(500ms);  // inside end_sale's 3 s
    killHard(sidecar);
  }
  ASSERT_TRUE(closing) << "the sale never reached its end";
  ASSERT_EQ(occurrences(printout(sidecar), "URUN ADEDI"), 0u) << "killed before the receipt printed";

  writeScenario(sidecar, json::object());
  startWithJournal(sidecar, "second-run");
  httplib::Client client("127.0.0.1", sidecar.port());
  Reply b = sell(client, saleB);
  ASSERT_EQ(b.status, 200) << b.text;
  EXPECT_EQ(b.body["receipt_no"], 1);

  Reply a = keyedA(client);
  ASSERT_EQ(a.status, 200) << a.text << "\n" << sidecar.log();
  EXPECT_EQ(a.body["receipt_no"], 2) << "sold again, under a receipt of its own";

  // The printout, slip by slip: A cancelled, B's receipt 1, A's receipt 2.
  std::vector<std::string> slips;
  std::istringstream lines(printout(sidecar));
  bool inSlip = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("=====")) {
      inSlip = !inSlip;
      if (inSlip) slips.emplace_back();
    } else if (inSlip) {
      slips.back() += line + "\n";
    }
  }
  ASSERT_EQ(slips.size(), 3u) << printout(sidecar);
  auto shows = [](const std::string& slip, const char* text) { return slip.find(text) != std::string::npos; };
  EXPECT_TRUE(shows(slips[0], "ELMA-A") && shows(slips[0], "FIS IPTAL EDILDI")) << slips[0];
  EXPECT_TRUE(shows(slips[1], "ARMUT-B") && shows(slips[1], "FIS NO: 0001") && !shows(slips[1], "IPTAL")) << slips[1];
  EXPECT_TRUE(shows(slips[2], "ELMA-A") && shows(slips[2], "FIS NO: 0002") && !shows(slips[2], "IPTAL")) << slips[2];
  EXPECT_TRUE(sidecar.waitForLog("Idempotency-Key dir-a: the interrupted sale printed nothing", 1s));
}

// A keyed sale printed on one register, its process killed before the
// answer; the PC is then paired with another register, whose numbering (a
// register of its own, fresh) stands where the first one's stood when the
// sale opened. Those numbers tell nothing of the sale: its retry is told the
// outcome cannot be told, and nothing is sold on the other register.
TEST(KilledAfterItsReceipt, TheRetryOnAnotherRegisterCannotTellAndSellsNothingThere) {
  SidecarProcess sidecar;
  writeScenario(sidecar, holdCall("receipt_data"));
  std::filesystem::path firstRun = startWithJournal(sidecar, "first-run");
  {
    httplib::Client client("127.0.0.1", sidecar.port());
    ASSERT_EQ(pairRegister(client), "");
  }
  const bool printed = killOnceReached(
      sidecar, firstRun, 0, [](httplib::Client& client) { sellKeyed(client, "pos-a"); },
      [](const Journal& j) { return answered(j, "current_slip_no") == 2; });
  ASSERT_TRUE(printed) << "the sale never reached its read-back";
  ASSERT_EQ(occurrences(printout(sidecar), "URUN ADEDI"), 1u);

  // Register B: another serial, its own memory and paper; the program starts
  // paired with it.
  writeScenario(sidecar, {{"serial", "VLM000000002"}, {"card", {{"polls", 0}}}});
  sidecar.setEnv("VELMOSIM_STATE", (sidecar.folder() / "register-b.json").string());
  sidecar.setEnv("VELMOSIM_PRINTOUT", (sidecar.folder() / "printout-b.txt").string());
  {
    auto store = openStore(sidecar.folder() / "data" / "sidecar.db");
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->SavePair({"VLM000000002", "127.0.0.1", 59000, true, 1, {}}).ok());
  }
  std::filesystem::path secondRun = startWithJournal(sidecar, "second-run");
  httplib::Client client("127.0.0.1", sidecar.port());
  EXPECT_EQ(pairedWith(client), "VLM000000002");

  Reply retry = sellKeyed(client, "pos-a");
  EXPECT_EQ(retry.status, 502) << retry.text << "\n" << sidecar.log();
  EXPECT_EQ(retry.body["code"], "VZ4_INVALID_STATE");
  EXPECT_EQ(retry.body["raw"], "sale outcome unclear");
  EXPECT_EQ(answered(readJournal(secondRun), "start_sale"), 0u) << "not sold again on register B";
  std::ifstream onB(sidecar.folder() / "printout-b.txt", std::ios::binary);
  std::stringstream printedOnB;
  printedOnB << onB.rdbuf();
  EXPECT_EQ(occurrences(printedOnB.str(), "URUN ADEDI"), 0u) << printedOnB.str();
  EXPECT_TRUE(sidecar.waitForLog(
      "[SALE] the interrupted sale opened on register VLM000000001, the register now is VLM000000002", 1s));

  // Settled as unclear: the same retry is answered from the record.
  const std::size_t settled = readJournal(secondRun).size();
  EXPECT_EQ(sellKeyed(client, "pos-a").text, retry.text);
  EXPECT_EQ(indexOf(journalFrom(secondRun, settled), "start_sale"), journalFrom(secondRun, settled).size());
}

// Keyed sales queued behind a slow one when the process was killed never
// reached the register. Their records go at the next start, so they neither
// wait for an answer forever nor fill the records until every keyed sale is
// refused; each retry then sells once.
TEST(KilledWithKeyedSalesQueued, TheirRecordsGoAtTheNextStartAndEachRetrySellsOnce) {
  auto queuedBody = [](int n) {
    json body = json::parse(kSale);
    body["reference_id"] = "QUEUED-" + std::to_string(n);
    return body.dump();
  };
  auto sellQueued = [&](httplib::Client& client, int n) {
    httplib::Headers headers = kKey;
    headers.emplace("Idempotency-Key", "queued-" + std::to_string(n));
    return replyOf(client.Post("/api/sale", headers, queuedBody(n), "application/json"));
  };
  constexpr int kQueued = 3;

  SidecarProcess sidecar;
  writeScenario(sidecar, holdCall("end_sale"));
  std::filesystem::path firstRun = startWithJournal(sidecar, "first-run");
  {
    httplib::Client client("127.0.0.1", sidecar.port());
    ASSERT_EQ(pairRegister(client), "");
  }
  bool queued = false;
  {
    std::vector<std::jthread> clients;
    clients.emplace_back([&] {
      httplib::Client client("127.0.0.1", sidecar.port());
      client.set_read_timeout(150s);
      sellKeyed(client, "slow");
    });
    const bool slowHeld =
        waitForJournal(firstRun, 0, [](const Journal& j) { return answered(j, "add_payment") == 1; }, 30s);
    for (int n = 1; n <= kQueued && slowHeld; ++n) {
      clients.emplace_back([&, n] {
        httplib::Client client("127.0.0.1", sidecar.port());
        client.set_read_timeout(150s);
        sellQueued(client, n);
      });
    }
    // A sale is recorded before it is logged and waits for the register.
    queued = slowHeld;
    for (int n = 1; n <= kQueued && queued; ++n) {
      queued = sidecar.waitForLog("ref=QUEUED-" + std::to_string(n), 30s);
    }
    killHard(sidecar);
  }
  ASSERT_TRUE(queued) << sidecar.log();

  writeScenario(sidecar, kPromptCard);
  std::filesystem::path secondRun = startWithJournal(sidecar, "second-run");
  EXPECT_TRUE(sidecar.waitForLog(
      "[SALE] removed " + std::to_string(kQueued) + " records of keyed sales that never reached the register", 10s))
      << sidecar.log();
  httplib::Client client("127.0.0.1", sidecar.port());
  for (int n = 1; n <= kQueued; ++n) {
    SCOPED_TRACE(n);
    Reply sold = sellQueued(client, n);
    ASSERT_EQ(sold.status, 200) << sold.text;
    EXPECT_EQ(sellQueued(client, n).text, sold.text) << "replayed from its record";
  }
  EXPECT_EQ(answered(readJournal(secondRun), "start_sale"), static_cast<std::size_t>(kQueued));
  sidecar.stop();

  // Every record kept has its answer (the slow sale's settled as not printed,
  // with no answer of its own yet, is the one exception).
  auto store = openStore(sidecar.folder() / "data" / "sidecar.db");
  ASSERT_TRUE(store);
  SaleRecords records(*store);
  Result<std::vector<SaleRecord>> waiting = records.unanswered();
  ASSERT_TRUE(waiting.ok());
  for (const SaleRecord& record : *waiting) EXPECT_EQ(record.Key, "slow");
}

// ---- Stopped by the system during a sale ----

// SIGTERM (a service manager's or a shell's stop) and SIGINT (Ctrl+C) while
// the register closes a sale: the program stops as the service does. The
// sale is answered with its receipt, and the program ends with status 0.
TEST(StoppedDuringASale, TheSaleIsAnsweredAndTheProgramEndsCleanly) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    SidecarProcess sidecar;
    writeScenario(sidecar, {{"card", {{"polls", 0}}}, {"latency_ms", {{"end_sale", 2000}}}});
    std::filesystem::path journal = startWithJournal(sidecar, "run");
    {
      httplib::Client client("127.0.0.1", sidecar.port());
      ASSERT_EQ(pairRegister(client), "");
    }
    Reply answer;
    std::optional<int> status;
    {
      std::jthread selling([&] {
        httplib::Client client("127.0.0.1", sidecar.port());
        client.set_read_timeout(60s);
        answer = sell(client);
      });
      ASSERT_TRUE(waitForJournal(journal, 0, [](const Journal& j) { return answered(j, "add_payment") == 1; }, 30s));
      ASSERT_EQ(::kill(sidecar.pid(), signal), 0);
      status = sidecar.waitForExit(60s);
    }
    ASSERT_TRUE(status.has_value()) << "the program did not end\n" << sidecar.log();
    EXPECT_EQ(*status, 0) << sidecar.log();
    EXPECT_EQ(answer.status, 200) << answer.text;
    EXPECT_EQ(answer.body["receipt_no"], 1);
    EXPECT_EQ(occurrences(printout(sidecar), "URUN ADEDI"), 1u);
    EXPECT_TRUE(simState(sidecar)["sale"].is_null()) << "no sale left open";
    const std::string log = sidecar.log();
    EXPECT_NE(log.find("[SHUTDOWN] stop requested"), std::string::npos) << log;
    EXPECT_NE(log.find("[SHUTDOWN] waiting for the register operation under way to end"), std::string::npos) << log;
    EXPECT_NE(log.find("[SHUTDOWN] no register operation runs; stopping"), std::string::npos) << log;
  }
}

// ---- The link lost at each driver step of a sale ----

constexpr const char* kLinkLostText = "Bağlantı kesildi — yeniden bağlanıldı, işlem iptal edildi";

struct LostLinkStep {
  const char* label;
  const char* proc;
  json script;        // the steps of proc: the last one loses the link
  const char* code;   // nullptr: the sale goes through
  const char* error;  // the answer's error text
  bool leftOpen;      // the register holds the sale until the next one
};

json losing(json before = json::array()) {
  before.push_back({{"result", 2}, {"detail", 515}});
  return before;
}

// The keypad keeper probes with ecr_sale_state and blocks the keypad every
// 5 s when no sale is open. A scripted answer for those procedures must be
// met by the sale, so the row starts right after a pass of the keeper.
bool sharedWithTheKeeper(const std::string& proc) { return proc == "ecr_sale_state" || proc == "block_ecr_keys"; }

bool waitForKeeperPass(const std::filesystem::path& journal) {
  const std::size_t from = readJournal(journal).size();
  return waitForJournal(
      journal, from,
      [](const Journal& j) {
        std::size_t probe = indexOf(j, "ecr_sale_state");
        return probe < j.size() && indexOf(j, "block_ecr_keys", probe) < j.size();
      },
      8s);
}

TEST(LinkLostMidSale, EachStepEndsInItsAnswerAndNoSaleStaysOpen) {
  const LostLinkStep steps[] = {
      {"recovery probe", "ecr_sale_state", losing(), nullptr, nullptr, false},
      {"state probe", "ecr_state", losing(), nullptr, nullptr, false},
      {"cashier name", "set_cashier_name", losing(), nullptr, nullptr, false},
      {"keypad block", "block_ecr_keys", losing(), nullptr, nullptr, false},
      {"keypad status", "ecr_key_blocking_status", losing(), nullptr, nullptr, false},
      {"sale start", "start_sale", losing(), "VZ4_CONNECTION",
       "start_sale: VelmoConnectionError (detail=515 RemoteHostClosed)", false},
      {"sale type", "set_sale_type", losing(), nullptr, nullptr, false},
      {"first line", "add_sale_item", losing(), "VZ4_CONNECTION", kLinkLostText, false},
      {"second line", "add_sale_item", losing(json::array({json::object()})), "VZ4_CONNECTION", kLinkLostText,
       false},
      {"cash payment", "add_payment", losing(), "VZ4_CONNECTION", kLinkLostText, false},
      // A refused end is left to the next sale's recovery (sale_transaction.cpp).
      {"end of sale", "end_sale", losing(), "VZ4_CONNECTION",
       "end_sale: VelmoConnectionError (detail=515 RemoteHostClosed)", true},
      {"end poll", "ecr_sale_state", losing(json::array({json::object()})), nullptr, nullptr, false},
      {"Z number", "current_z", losing(), nullptr, nullptr, false},
      {"receipt number", "current_slip_no", losing(), nullptr, nullptr, false},
      {"receipt data", "receipt_data", losing(), nullptr, nullptr, false},
      {"VAT data", "vat_data_of_sale", losing(), nullptr, nullptr, false},
  };

  SidecarProcess sidecar;
  writeScenario(sidecar, kPromptCard);
  std::filesystem::path journal = startWithJournal(sidecar, "journal");
  httplib::Client client("127.0.0.1", sidecar.port());
  ASSERT_EQ(pairRegister(client), "");
  int receipts = 0;

  for (const LostLinkStep& step : steps) {
    SCOPED_TRACE(step.label);
    if (sharedWithTheKeeper(step.proc)) {
      ASSERT_TRUE(waitForKeeperPass(journal));
    }
    const std::size_t from = readJournal(journal).size();
    json scenario = kPromptCard;
    scenario["script"] = {{step.proc, step.script}};
    writeScenario(sidecar, scenario);

    Reply reply = sell(client);
    Journal calls = journalFrom(journal, from);
    EXPECT_EQ(answered(calls, step.proc, 2), 1u) << "the link was lost at that step";
    if (step.code == nullptr) {
      ASSERT_EQ(reply.status, 200) << reply.text;
      EXPECT_EQ(reply.body["receipt_no"], ++receipts);
      EXPECT_DOUBLE_EQ(reply.body["totals"]["total_amount"].get<double>(), 105.99);
      EXPECT_EQ(reply.body.contains("vat"), std::string(step.proc) != "vat_data_of_sale") << reply.text;
    } else {
      EXPECT_EQ(reply.status, 502);
      EXPECT_EQ(reply.body["code"], step.code) << reply.text;
      EXPECT_EQ(reply.body["errno"], 2);
      EXPECT_EQ(reply.body["retryable"], true);
      EXPECT_EQ(reply.body["error"], step.error);
    }

    writeScenario(sidecar, kPromptCard);
    json kept = simState(sidecar)["sale"];
    if (step.leftOpen) {
      ASSERT_TRUE(kept.is_object()) << "the sale is closed after all";
      EXPECT_EQ(kept["sale_state"], 3);
      Reply next = sell(client);
      ASSERT_EQ(next.status, 200) << next.text;
      EXPECT_EQ(next.body["receipt_no"], ++receipts);
      kept = simState(sidecar)["sale"];
    }
    EXPECT_TRUE(kept.is_null()) << "a sale is left open: " << kept.dump();
  }
  EXPECT_EQ(occurrences(printout(sidecar), "URUN ADEDI"), static_cast<std::size_t>(receipts));
  EXPECT_EQ(pairedWith(client), "VLM000000001");
}

// ---- Status requests during a slow sale ----

TEST(StatusDuringASale, AThousandStatusRequestsAnsweredAndTheSaleUndisturbed) {
  constexpr int kClients = 50;
  constexpr int kRequestsEach = 20;
  SidecarProcess sidecar;
  writeScenario(sidecar, kPromptCard);
  std::filesystem::path journal = startWithJournal(sidecar, "journal");
  {
    httplib::Client client("127.0.0.1", sidecar.port());
    ASSERT_EQ(pairRegister(client), "");
  }
  const std::size_t from = readJournal(journal).size();
  writeScenario(sidecar, {{"card", {{"polls", 3}}},
                          {"latency_ms",
                           {{"start_sale", 300}, {"add_sale_item", 500}, {"add_payment", 300}, {"end_sale", 300}}}});

  Reply sale;
  std::atomic<int> ok{0};
  std::mutex failuresMutex;
  std::vector<std::string> failures;
  {
    std::jthread seller([&] {
      httplib::Client client("127.0.0.1", sidecar.port());
      client.set_read_timeout(60s);
      sale = sell(client);
    });
    ASSERT_TRUE(waitForJournal(journal, from, [](const Journal& j) { return answered(j, "set_cashier_name") > 0; },
                               10s));
    std::vector<std::jthread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        // One kept-alive connection per client, as a POS keeps it: 50 fit
        // under the connection cap of 64, which a new connection for each
        // request was seen to reach while earlier ones were wound down.
        httplib::Client client("127.0.0.1", sidecar.port());
        client.set_keep_alive(true);
        client.set_read_timeout(60s);
        for (int r = 0; r < kRequestsEach; ++r) {
          const char* path = (c + r) % 2 == 0 ? "/api/state" : "/api/echo";
          Reply reply = getReply(client, path);
          if (reply.status == 200) {
            ++ok;
            continue;
          }
          std::lock_guard lock(failuresMutex);
          failures.push_back(std::string(path) + ": " + std::to_string(reply.status) + " " + reply.text);
        }
      });
    }
  }

  EXPECT_EQ(ok.load(), kClients * kRequestsEach) << sidecar.log();
  for (std::size_t i = 0; i < std::min<std::size_t>(failures.size(), 5); ++i) ADD_FAILURE() << failures[i];
  ASSERT_EQ(sale.status, 200) << sale.text;
  EXPECT_EQ(sale.body["receipt_no"], 1);
  EXPECT_DOUBLE_EQ(sale.body["totals"]["total_amount"].get<double>(), 105.99);
  EXPECT_DOUBLE_EQ(sale.body["totals"]["credit_card_payment_amount"].get<double>(), 55.99);

  // The journal has no timings: what shows that no sale call ran out of time
  // is that each one the sale made was answered, and the sale was not
  // cancelled or timed out on the way.
  Journal calls = journalFrom(journal, from);
  for (const char* proc : {"start_sale", "set_sale_type", "add_sale_item", "add_payment", "end_sale",
                           "current_z", "current_slip_no", "receipt_data", "vat_data_of_sale"}) {
    for (const json& line : calls) {
      if (line["proc"] == proc) {
        EXPECT_EQ(line["result"], 0) << line.dump();
      }
    }
  }
  EXPECT_EQ(indexOf(calls, "cancel_sale"), calls.size());
  // The status requests did reach the register while the sale was open.
  std::size_t opened = indexOf(calls, "start_sale");
  std::size_t ended = indexOf(calls, "end_sale");
  ASSERT_LT(ended, calls.size());
  EXPECT_GT(answered(Journal(calls.begin() + static_cast<std::ptrdiff_t>(opened),
                             calls.begin() + static_cast<std::ptrdiff_t>(ended)),
                     "ecr_key_blocking_status"),
            0u);
  const std::string log = sidecar.log();
  EXPECT_NE(log.find("[SALE] completed in"), std::string::npos);
  EXPECT_EQ(log.find("[SALE] FAILED"), std::string::npos);
}

// ---- Killed while saving the pairing ----

struct StoredPairing {
  bool paired = false;
  int applicationNo = 0;
  bool operator==(const StoredPairing&) const = default;
};

std::ostream& operator<<(std::ostream& out, const StoredPairing& pairing) {
  if (!pairing.paired) return out << "unpaired";
  return out << "paired, application " << pairing.applicationNo;
}

// A start with a stored pairing restores the link, and a restored link
// waits for the register to settle: the first initialize of each run fails
// at once instead, which leaves the store alone and spares that wait on
// every start. The scenario is put back before the pairing request.
const json kNoRestoreAtStart = {{"script", {{"initialize", {{{"result", 8}}}}}}};

struct LaneOutcome {
  int oldKept = 0;
  int newKept = 0;
};

// One program killed again and again, each time at a random moment around
// the store's write of a pairing or of its removal.
LaneOutcome killWhileSaving(SidecarProcess& sidecar, int lane, int kills, unsigned seed) {
  SCOPED_TRACE("lane " + std::to_string(lane) + ", seed " + std::to_string(seed));
  LaneOutcome outcome;
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delayUs(0, 50000);
  StoredPairing before;
  StoredPairing asked;

  for (int kill = 0; kill <= kills; ++kill) {
    SCOPED_TRACE("run " + std::to_string(kill));
    writeScenario(sidecar, kNoRestoreAtStart);
    std::filesystem::path journal = startWithJournal(sidecar, "run-" + std::to_string(kill));
    httplib::Client client("127.0.0.1", sidecar.port());
    Reply status = getReply(client, "/api/pair/status");
    if (status.status != 200) {
      ADD_FAILURE() << "pair status answered " << status.status << " " << status.text;
      return outcome;
    }
    StoredPairing found{status.body["paired"] == true, status.body["application_no"].get<int>()};
    if (kill > 0) {
      EXPECT_TRUE(found == before || found == asked) << "found " << found << ", before " << before << ", asked " << asked;
      if (found == asked && !(asked == before)) {
        ++outcome.newKept;
      } else {
        ++outcome.oldKept;
      }
    }
    if (kill == kills) break;

    before = found;
    asked = found.paired ? StoredPairing{} : StoredPairing{true, lane * 1000 + kill + 1};
    writeScenario(sidecar, json::object());
    const std::size_t from = readJournal(journal).size();
    // The write follows the last section read (pairing) or the link's close
    // (unpairing) at once.
    auto nearTheWrite = [paired = asked.paired](const Journal& j) {
      return paired ? answered(j, "section_data", 4) == 5 : indexOf(j, "close_all") < j.size();
    };
    bool reached = false;
    {
      std::jthread request([&] {
        httplib::Client requester("127.0.0.1", sidecar.port());
        requester.set_read_timeout(30s);
        if (asked.paired) {
          json body = {{"serial", "VLM000000001"}, {"application_no", asked.applicationNo}};
          requester.Post("/api/pair", kKey, body.dump(), "application/json");
        } else {
          requester.Post("/api/unpair", kKey, "", "application/json");
        }
      });
      reached = waitForJournal(journal, from, nearTheWrite, 20s);
      std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
      killHard(sidecar);
    }
    if (!reached) {
      ADD_FAILURE() << "the request never came near the store's write";
      return outcome;
    }
  }
  return outcome;
}

TEST(KilledWhileSavingThePairing, TheStoreAlwaysOpensWithTheOldOrTheNewPairing) {
  // Four programs side by side: each pairing waits for the register to
  // settle, so one program alone would need well over a minute for 100.
  constexpr int kLanes = 4;
  constexpr int kKillsPerLane = 25;
  const unsigned seed = std::random_device{}();
  std::vector<LaneOutcome> outcomes(kLanes);
  // Each program is copied into its folder before any is started: a copy
  // still open for writing in a child forked by another lane would make
  // that copy's own start fail with "text file busy".
  std::vector<std::unique_ptr<SidecarProcess>> sidecars;
  for (int lane = 0; lane < kLanes; ++lane) sidecars.push_back(std::make_unique<SidecarProcess>());
  {
    std::vector<std::jthread> lanes;
    for (int lane = 0; lane < kLanes; ++lane) {
      lanes.emplace_back([&, lane] {
        try {
          SidecarProcess& sidecar = *sidecars[static_cast<std::size_t>(lane)];
          outcomes[static_cast<std::size_t>(lane)] =
              killWhileSaving(sidecar, lane, kKillsPerLane, seed + static_cast<unsigned>(lane));
        } catch (const std::exception& e) {
          ADD_FAILURE() << "lane " << lane << ": " << e.what();
        }
      });
    }
  }
  int oldKept = 0;
  int newKept = 0;
  for (const LaneOutcome& outcome : outcomes) {
    oldKept += outcome.oldKept;
    newKept += outcome.newKept;
  }
  std::cout << "kills: " << kLanes * kKillsPerLane << ", old pairing kept " << oldKept << ", new one kept " << newKept
            << " (seed " << seed << ")\n";
}

}  // namespace
}  // namespace velmo::testing
