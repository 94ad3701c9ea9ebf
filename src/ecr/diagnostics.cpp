#include <chrono>
#include <mutex>
#include <string>

#include <httplib.h>

#include "ecr/handler.h"
#include "ecr/http_reply.h"

// /api/diag connects to the stored register in four ways in turn and probes
// it after each connection that works, so a technician can see which step
// fails. Every object is built as nlohmann::json, whose std::map keeps the
// keys in alphabetical order, as the reply promises.

namespace velmo {
namespace {

using SortedJson = nlohmann::json;

constexpr std::uint32_t kDiagInitTimeoutMs = 5000;
constexpr std::uint32_t kDiagProbeTimeoutMs = 2000;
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

VelmoExtError Handler::diagInitialize(const EcrPair& pair) {
  ecr.CloseAll();
  return ecr.Initialize(pair.ApplicationNo, pair.SerialNumber, pair.ListenAddr, pair.ListenPort, kDiagInitTimeoutMs);
}

nlohmann::ordered_json Handler::diagProbe(const std::string& label) {
  SortedJson probe;
  probe["label"] = label;
  // The detail belongs to the most recent failure, so it is read right
  // after the call that failed.
  auto put = [&](const char* key, VelmoExtError result, SortedJson value) {
    if (result == VelmoNoError) {
      probe[key] = std::move(value);
    } else {
      probe[std::string(key) + "_err"] = errStr(result, ecr.lastErrorDetail());
    }
  };

  U64Result limit = ecr.SaleLimit(kDiagProbeTimeoutMs);
  put("sale_limit", limit.result, limit.value);
  I32Result lastZ = ecr.LastZDateTime(kDiagProbeTimeoutMs);
  put("last_z", lastZ.result, lastZ.value);
  I32Result ecrTime = ecr.EcrDateTime(kDiagProbeTimeoutMs);
  put("ecr_datetime", ecrTime.result, ecrTime.value);
  EcrStateResult state = ecr.EcrState(kDiagProbeTimeoutMs);
  put("ecr_state", state.result, state.state);
  EcrSaleStateResult saleState = ecr.EcrSaleState(kDiagProbeTimeoutMs);
  put("sale_state", saleState.result, "ok");
  ActiveDeviceResult device = ecr.ActiveDevice();
  if (device.result == VelmoNoError) probe["active_device"] = device.serial;
  return nlohmann::ordered_json(probe);
}

nlohmann::ordered_json Handler::runDiag() {
  SortedJson reply;
  reply["loaded"] = ecr.Loaded();
  reply["version"] = ecr.Version();

  PairRead read = store.GetPair();
  if (!read.pair) {
    reply["error"] = "no stored pairing — pair first";
    return nlohmann::ordered_json(reply);
  }
  const EcrPair& pair = *read.pair;
  auto failed = [&](VelmoExtError result) { return errStr(result, ecr.lastErrorDetail()); };
  SortedJson results = SortedJson::array();

  // A strategy with one Initialize: its entry, and after a success whatever
  // the strategy does before probing, then the probe.
  auto single = [&](const char* strategy, auto&& beforeProbe) {
    VelmoExtError result = diagInitialize(pair);
    if (result != VelmoNoError) {
      results.push_back(strategyEntry(strategy, failed(result)));
      return;
    }
    SortedJson entry = strategyEntry(strategy, "OK");
    beforeProbe(entry);
    results.push_back(std::move(entry));
    results.push_back(SortedJson(diagProbe(strategy)));
  };

  single("immediate", [](SortedJson&) {});
  single("settled-2s", [&](SortedJson&) { clock.sleepFor(kSettleWait); });

  // Each detail is read right after its own Initialize: the library keeps
  // only the detail of its most recent failure.
  VelmoExtError first = diagInitialize(pair);
  std::string init1 = first == VelmoNoError ? "OK" : failed(first);
  VelmoExtError second = diagInitialize(pair);
  std::string init2 = second == VelmoNoError ? "OK" : failed(second);
  SortedJson doubleInit;
  doubleInit["strategy"] = "double-init";
  doubleInit["init1"] = init1;
  doubleInit["init2"] = init2;
  results.push_back(std::move(doubleInit));
  if (second == VelmoNoError) results.push_back(SortedJson(diagProbe("double-init")));

  single("callback", [&](SortedJson& entry) {
    ecr.SetEcrStateCallback(&diagStateCallback);
    clock.sleepFor(kCallbackWait);
    entry["callback_registered"] = true;
  });

  reply["results"] = std::move(results);
  return nlohmann::ordered_json(reply);
}

// Indented JSON without a trailing line break, unlike the compact replies
// of writeJSON: this reply is meant to be read by a person.
void Handler::handleDiag(const Req& r, Res& w) {
  if (!requireMethod(r, w, "GET")) return;
  std::lock_guard sale(saleMu);
  nlohmann::ordered_json reply = runDiag();
  w.status = 200;
  w.set_content(reply.dump(2, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

}  // namespace velmo
