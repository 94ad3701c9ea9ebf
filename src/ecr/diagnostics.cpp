#include "ecr/diagnostics.h"

#include <chrono>

#include "ecr/driver_timeouts.h"

// Every object is built as nlohmann::json, whose std::map keeps the keys in
// alphabetical order, as the report promises.

namespace velmo {
namespace {

using SortedJson = nlohmann::json;

constexpr auto kSettleWait = std::chrono::seconds(2);
constexpr auto kCallbackWait = std::chrono::milliseconds(500);

// Registered with the driver by the "callback" strategy and never removed:
// the library may call it for the rest of the process, so it is a plain
// function with static lifetime. C calling convention (the default of every
// compiler we build with), arguments ignored.
std::intptr_t diagStateCallback(std::intptr_t, std::intptr_t) { return 0; }

SortedJson strategyEntry(const std::string& strategy, const std::string& initialize) {
  SortedJson entry;
  entry["strategy"] = strategy;
  entry["initialize"] = initialize;
  return entry;
}

}  // namespace

Diagnostics::Diagnostics(VelmoExt& ecr, Pairing& pairing, SaleLock& saleLock, Clock& clock)
    : ecr_(ecr), pairing_(pairing), saleLock_(saleLock), clock_(clock) {}

VelmoExtError Diagnostics::initialize(const EcrPair& pair) {
  ecr_.CloseAll();
  return ecr_.Initialize(pair.ApplicationNo, pair.SerialNumber, pair.ListenAddr, pair.ListenPort,
                         timeouts::kDiagInitializeMs);
}

nlohmann::ordered_json Diagnostics::probe(const std::string& label) {
  SortedJson probe;
  probe["label"] = label;
  // The detail belongs to the most recent failure, so it is read right
  // after the call that failed.
  auto put = [&](const char* key, VelmoExtError result, SortedJson value) {
    if (result == VelmoNoError) {
      probe[key] = std::move(value);
    } else {
      probe[std::string(key) + "_err"] = resultWithDetail(result, ecr_.lastErrorDetail());
    }
  };

  SaleLimitReading limit = ecr_.SaleLimit();
  put("sale_limit", limit.result, limit.value);
  I32Result lastZ = ecr_.LastZDateTime();
  put("last_z", lastZ.result, lastZ.value);
  I32Result ecrTime = ecr_.EcrDateTime();
  put("ecr_datetime", ecrTime.result, ecrTime.value);
  EcrStateResult state = ecr_.EcrState();
  put("ecr_state", state.result, state.state);
  EcrSaleStateResult saleState = ecr_.EcrSaleState();
  put("sale_state", saleState.result, "ok");
  ActiveDeviceResult device = ecr_.ActiveDevice();
  if (device.result == VelmoNoError) probe["active_device"] = device.serial;
  return nlohmann::ordered_json(probe);
}

nlohmann::ordered_json Diagnostics::run() {
  auto sale = saleLock_.hold();
  SortedJson reply;
  reply["loaded"] = ecr_.Loaded();
  reply["version"] = ecr_.Version();

  std::optional<EcrPair> stored = pairing_.stored();
  if (!stored) {
    reply["error"] = "no stored pairing — pair first";
    return nlohmann::ordered_json(reply);
  }
  const EcrPair& pair = *stored;
  auto failed = [&](VelmoExtError result) { return resultWithDetail(result, ecr_.lastErrorDetail()); };
  SortedJson results = SortedJson::array();

  // A strategy with one Initialize: its entry, and after a success whatever
  // the strategy does before probing, then the probe.
  auto single = [&](const char* strategy, auto&& beforeProbe) {
    VelmoExtError result = initialize(pair);
    if (result != VelmoNoError) {
      results.push_back(strategyEntry(strategy, failed(result)));
      return;
    }
    SortedJson entry = strategyEntry(strategy, "OK");
    beforeProbe(entry);
    results.push_back(std::move(entry));
    results.push_back(SortedJson(probe(strategy)));
  };

  single("immediate", [](SortedJson&) {});
  single("settled-2s", [&](SortedJson&) { clock_.sleepFor(kSettleWait); });

  // Each detail is read right after its own Initialize: the library keeps
  // only the detail of its most recent failure.
  VelmoExtError first = initialize(pair);
  std::string init1 = first == VelmoNoError ? "OK" : failed(first);
  VelmoExtError second = initialize(pair);
  std::string init2 = second == VelmoNoError ? "OK" : failed(second);
  SortedJson doubleInit;
  doubleInit["strategy"] = "double-init";
  doubleInit["init1"] = init1;
  doubleInit["init2"] = init2;
  results.push_back(std::move(doubleInit));
  if (second == VelmoNoError) results.push_back(SortedJson(probe("double-init")));

  single("callback", [&](SortedJson& entry) {
    ecr_.SetEcrStateCallback(&diagStateCallback);
    clock_.sleepFor(kCallbackWait);
    entry["callback_registered"] = true;
  });

  reply["results"] = std::move(results);
  return nlohmann::ordered_json(reply);
}

}  // namespace velmo
