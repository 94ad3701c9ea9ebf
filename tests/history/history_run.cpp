#include "history/history_run.h"

#include <signal.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "e2e/register_steps.h"
#include "e2e/sidecar_process.h"

namespace velmo::history {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using Rng = std::mt19937_64;
using testing::kKey;

// How long a keyed client keeps retrying its last sale once the faults stop.
constexpr auto kSettleTime = 60s;

int pick(Rng& rng, int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }

std::chrono::milliseconds pickMs(Rng& rng, int low, int high) { return std::chrono::milliseconds(pick(rng, low, high)); }

// ---- Sales ----

// Few totals, so that a receipt matched on its total alone is caught; item
// names unique to the sale, so that its receipt is found by them.
constexpr std::int64_t kTotals[] = {2400, 3600, 6000};
constexpr int kVatRates[] = {1, 10, 20};

json paymentsFor(Rng& rng, std::int64_t total) {
  switch (pick(rng, 0, 2)) {
    case 0: return json::array({{{"type", "cash"}, {"amount", total / 100.0}}});
    case 1: return json::array({{{"type", "credit_card"}, {"amount", total / 100.0}}});
    default:
      return json::array({{{"type", "cash"}, {"amount", 10.0}}, {{"type", "credit_card"}, {"amount", (total - 1000) / 100.0}}});
  }
}

SentSale makeSale(Rng& rng, const std::string& id, bool keyed) {
  SentSale sale;
  sale.id = id;
  sale.totalKurus = kTotals[pick(rng, 0, 2)];
  const int lines = pick(rng, 1, 3);
  json items = json::array();
  for (int i = 0; i < lines; ++i) {
    std::string name = id + static_cast<char>('A' + i);
    sale.itemNames.push_back(name);
    items.push_back({{"name", name}, {"price", sale.totalKurus / lines / 100.0}, {"qty", 1}, {"vat", kVatRates[pick(rng, 0, 2)]}});
  }
  json body = {{"reference_id", id}, {"cashier_name", "Tarih"}, {"items", items},
               {"payments", paymentsFor(rng, sale.totalKurus)}};
  sale.body = body.dump();
  if (keyed) sale.key = "history-" + id;
  return sale;
}

// ---- Answers ----

struct Attempt {
  bool final = false;
  FinalAnswer answer;
};

FinalAnswer answerOf(const httplib::Result& result) {
  FinalAnswer answer;
  if (!result) {
    answer.body = "no reply: " + httplib::to_string(result.error());
    return answer;
  }
  answer.status = result->status;
  answer.body = result->body;
  answer.replayed = result->get_header_value("Idempotent-Replayed") == "true";
  if (answer.status == 200) {
    answer.kind = FinalAnswer::Kind::Receipt;
  } else {
    answer.kind = isUnclearFailure(answer.status, answer.body) ? FinalAnswer::Kind::Unclear : FinalAnswer::Kind::Failure;
  }
  return answer;
}

bool saysRetryable(const std::string& body) {
  json parsed = json::parse(body, nullptr, false);
  return parsed.is_object() && parsed.value("retryable", false);
}

// A keyed sale is retried with the same key and body until an answer that
// cannot change: a 200, a non-retryable 502, or any replayed answer (the one
// recorded for the key).
Attempt keyedAttempt(const httplib::Result& result) {
  FinalAnswer answer = answerOf(result);
  switch (answer.status) {
    case 0:
    case 409:
    case 503: return {false, answer};
    case 502: return {answer.replayed || !saysRetryable(answer.body), answer};
    default: return {true, answer};
  }
}

std::unique_ptr<httplib::Client> clientFor(int port) {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
  client->set_connection_timeout(1s);
  // Sales run one after another; a slow register makes the queue long.
  client->set_read_timeout(20s);
  client->set_write_timeout(5s);
  return client;
}

httplib::Result post(httplib::Client& client, const SentSale& sale) {
  httplib::Headers headers = kKey;
  if (sale.key) headers.emplace("Idempotency-Key", *sale.key);
  return client.Post("/api/sale", headers, sale.body, "application/json");
}

// ---- Faults through the simulator's scenario file ----

json calmScenario() { return {{"card", {{"polls", 1}}}}; }

// A slow close of the sale comes up most: a kill while the register closes
// a sale is the hardest moment for the answer of its retry.
json faultScenario(Rng& rng) {
  json scenario = calmScenario();
  switch (pick(rng, 0, 3)) {
    case 0:
    case 1: scenario["latency_ms"] = {{"end_sale", pick(rng, 1000, 3000)}}; break;
    case 2:
      scenario["script"] = {{"add_sale_item", json::array({json::object(), {{"result", 2}, {"detail", 515}}})}};
      break;
    default: scenario["card"]["outcome"] = "declined"; break;
  }
  return scenario;
}

// The simulator must never read a half-written scenario: write, then rename.
void writeScenario(const std::filesystem::path& file, const json& scenario) {
  std::filesystem::path staged = file;
  staged += ".new";
  {
    std::ofstream out(staged, std::ios::binary | std::ios::trunc);
    out << scenario.dump();
  }
  std::filesystem::rename(staged, file);
}

std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- One history ----

class History {
 public:
  explicit History(const HistoryOptions& options)
      : options_(options), faults_(options.seed), scenarioFile_(sidecar_.folder() / "scenario.json") {
    writeScenario(scenarioFile_, calmScenario());
    sidecar_.setEnv("VELMOSIM_SCENARIO", scenarioFile_.string());
  }

  RecordedHistory run() {
    startSidecar();
    pair();
    salesEnd_ = Clock::now() + options_.length;
    giveUpAt_ = salesEnd_ + kSettleTime;
    {
      std::vector<std::jthread> clients;
      for (int i = 1; i <= options_.keyedClients; ++i) clients.emplace_back([this, i] { keyedClient(i); });
      clients.emplace_back([this] { keylessClient(); });
      clients.emplace_back([this] { statusPoller(); });
      strikeUntil(salesEnd_);
      writeScenario(scenarioFile_, calmScenario());
    }
    finalSale();
    sidecar_.stop();
    return recorded();
  }

 private:
  Rng clientRng(int client) const { return Rng(options_.seed * 1000003u + static_cast<std::uint64_t>(client)); }

  bool selling() const { return Clock::now() < salesEnd_; }

  void record(SaleRecord record) {
    std::lock_guard lock(mu_);
    records_.push_back(std::move(record));
  }

  void startSidecar() {
    for (int tries = 0;; ++tries) {
      try {
        sidecar_.start();
        return;
      } catch (const std::exception&) {
        if (tries == 5) throw;
        std::this_thread::sleep_for(200ms);
      }
    }
  }

  void pair() {
    auto client = clientFor(sidecar_.port());
    client->set_read_timeout(30s);
    auto reply = client->Post("/api/pair", kKey, R"({"serial":"VLM000000001","listen_addr":"127.0.0.1"})",
                              "application/json");
    if (!reply || reply->status != 200) {
      throw std::runtime_error("pairing failed: " + (reply ? reply->body : httplib::to_string(reply.error())));
    }
  }

  void keyedClient(int index) {
    Rng rng = clientRng(index);
    auto client = clientFor(sidecar_.port());
    for (int n = 1; selling(); ++n) {
      SaleRecord sold{makeSale(rng, "P" + std::to_string(index) + "S" + std::to_string(n), true), {}, 0};
      sold.answer = sellUntilFinal(*client, sold.sale, rng, sold.attempts);
      record(std::move(sold));
      std::this_thread::sleep_for(pickMs(rng, 0, 300));
    }
  }

  FinalAnswer sellUntilFinal(httplib::Client& client, const SentSale& sale, Rng& rng, int& attempts) {
    FinalAnswer last;
    while (Clock::now() < giveUpAt_) {
      ++attempts;
      Attempt attempt = keyedAttempt(post(client, sale));
      if (attempt.final) return attempt.answer;
      last = attempt.answer;
      // The sidecar may be dead or busy: wait, then ask again.
      std::this_thread::sleep_for(pickMs(rng, 100, 400));
    }
    last.kind = FinalAnswer::Kind::Unknown;
    return last;
  }

  void keylessClient() {
    Rng rng = clientRng(0);
    auto client = clientFor(sidecar_.port());
    for (int n = 1; selling(); ++n) {
      sellOnce(*client, makeSale(rng, "K" + std::to_string(n), false));
      std::this_thread::sleep_for(pickMs(rng, 0, 300));
    }
  }

  // Whatever a keyless sale gets is its answer; no reply means unknown. A
  // sale that found no program to connect to was never sent: it is not part
  // of the history, which would otherwise count every knock on a dead port.
  FinalAnswer sellOnce(httplib::Client& client, SentSale sale) {
    httplib::Result result = post(client, sale);
    FinalAnswer answer = answerOf(result);
    if (result.error() != httplib::Error::Connection) record({std::move(sale), answer, 1});
    // While the program is down a keyless client would otherwise spin.
    if (answer.status == 0) std::this_thread::sleep_for(300ms);
    return answer;
  }

  void statusPoller() {
    Rng rng = clientRng(99);
    auto client = clientFor(sidecar_.port());
    client->set_read_timeout(5s);
    while (selling()) {
      client->Get(pick(rng, 0, 1) == 0 ? "/api/state" : "/api/health", kKey);
      std::this_thread::sleep_for(pickMs(rng, 200, 800));
    }
  }

  // The faults: every 0.4–2 s the program is killed and started again, or
  // the register turns slow, loses its link or declines cards, or calms down.
  void strikeUntil(Clock::time_point end) {
    while (true) {
      auto pause = pickMs(faults_, 400, 2000);
      if (Clock::now() + pause >= end) break;
      std::this_thread::sleep_for(pause);
      const int roll = pick(faults_, 0, 99);
      if (roll < 40) {
        killAndRestart();
      } else if (roll < 70) {
        writeScenario(scenarioFile_, faultScenario(faults_));
      } else {
        writeScenario(scenarioFile_, calmScenario());
      }
    }
    std::this_thread::sleep_until(end);
  }

  void killAndRestart() {
    ::kill(sidecar_.pid(), SIGKILL);
    sidecar_.waitForExit(10s);
    ++kills_;
    std::this_thread::sleep_for(pickMs(faults_, 0, 800));
    startSidecar();
  }

  // A sale left open by a killed keyless sale is closed by the next sale.
  void finalSale() {
    Rng rng = clientRng(100);
    auto client = clientFor(sidecar_.port());
    client->set_read_timeout(30s);
    for (int n = 1; n <= 5; ++n) {
      FinalAnswer answer = sellOnce(*client, makeSale(rng, "F" + std::to_string(n), false));
      if (answer.status != 0) return;
      std::this_thread::sleep_for(500ms);
    }
  }

  RecordedHistory recorded() {
    RecordedHistory history;
    history.seed = options_.seed;
    {
      std::lock_guard lock(mu_);
      history.sales = records_;
    }
    history.printout = fileText(sidecar_.folder() / "printout.txt");
    history.stateFile = fileText(sidecar_.folder() / "sim-state.json");
    history.sidecarLog = sidecar_.log();
    history.kills = kills_;
    return history;
  }

  HistoryOptions options_;
  testing::SidecarProcess sidecar_;
  Rng faults_;
  std::filesystem::path scenarioFile_;
  Clock::time_point salesEnd_;
  Clock::time_point giveUpAt_;
  std::mutex mu_;
  std::vector<SaleRecord> records_;
  int kills_ = 0;
};

}  // namespace

RecordedHistory runHistory(const HistoryOptions& options) { return History(options).run(); }

}  // namespace velmo::history
