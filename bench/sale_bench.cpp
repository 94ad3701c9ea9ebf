// One whole sale through runSale: ten item lines, a cash payment, a register
// that answers at once and has finished the sale by the first poll. What is
// measured is the sale engine's own cost around the driver calls.
//
// Reading the counters: "Time" is the wall time of one sale, the driver's
// work on its call thread included. "CPU" (and own_us) is the CPU time of the
// thread that runs the sale: the engine's own work, the pairing reads and the
// log formatting, without the simulator's procedures, which run on the call
// thread. driver_calls is the number of driver procedures one sale calls.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <memory>
#include <sstream>
#include <string>

#include "driver/velmo_ext.h"
#include "app/services.h"
#include "store/pair_store.h"
#include "logging/logger.h"
#include "platform/environment.h"
#include "platform/temp_dir.h"
#include "sale/sale_request.h"
#include "support/fake_clock.h"
#include "support/sim_pairing.h"

namespace {

using namespace velmo;

const char* const kSimulatorVariables[] = {"VELMOEXT_DLL_PATH", "VELMOSIM_SCENARIO", "VELMOSIM_JOURNAL",
                                           "VELMOSIM_PRINTOUT", "VELMOSIM_STATE"};

// Log lines are formatted as in service but go nowhere: the disk is not
// what is measured here.
class DiscardedLog final : public LogOutput {
 public:
  bool write(std::string_view) override { return true; }
};

[[noreturn]] void giveUp(const std::string& why) {
  std::fprintf(stderr, "sale bench: %s\n", why.c_str());
  std::abort();
}

// Paired services on the simulator in virtual time, built once.
struct SaleRig {
  std::filesystem::path folder;
  std::unique_ptr<VelmoExt> ecr;
  std::unique_ptr<Store> store;
  testing::FakeClock clock;
  std::unique_ptr<Services> services;
  SaleRequest request;
  std::size_t callsPerSale = 0;

  SaleRig() {
    for (const char* name : kSimulatorVariables) platform::unsetEnv(name);
    folder = platform::tempDirectory() / ("velmo-sale-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);

    ecr = NewVelmoExt();
    if (Status loaded = ecr->Load(); !loaded.ok()) giveUp("cannot load the simulator: " + loaded.message());
    Result<std::unique_ptr<Store>> opened = NewStore(folder / "sidecar.db", clock);
    if (!opened.ok()) giveUp(opened.status().message());
    store = std::move(opened).value();
    EcrPair pair = testing::simPairing();
    if (Status saved = store->SavePair(pair); !saved.ok()) giveUp("cannot store the pairing: " + saved.message());
    if (ecr->Initialize(1, pair.SerialNumber, pair.ListenAddr, pair.ListenPort, 3000) != VelmoNoError) {
      giveUp("the simulator did not accept the link");
    }
    services = std::make_unique<Services>(*store, *ecr, Config{}, clock);
    processLogger().setOutputs({std::make_shared<DiscardedLog>()});

    for (int i = 1; i <= 10; ++i) {
      SaleItem item;
      item.Name = "Urun " + std::to_string(i);
      item.Price = 12.5 + i;
      item.Qty = 1 + i % 3;
      item.Vat = i % 2 == 0 ? 20 : 10;
      request.Items.push_back(item);
    }
    SalePayment cash;
    cash.Type = "nakit";
    request.Payments.push_back(cash);
    request.CashierName = "Bench";
    callsPerSale = countCallsOfOneSale();
  }

  // The pairing file goes when the benchmark ends; the binding and its call
  // thread stay until the process is gone.
  void removeFiles() {
    store->Close();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // One sale with the simulator's journal on, outside the measurement.
  std::size_t countCallsOfOneSale() {
    std::filesystem::path journal = folder / "journal.jsonl";
    platform::setEnv("VELMOSIM_JOURNAL", journal.string());
    SaleResult result = services->saleEngine.runSale(request);
    platform::unsetEnv("VELMOSIM_JOURNAL");
    if (!result.Success) giveUp("the calibration sale failed: " + result.Failure.Message);
    std::ifstream in(journal);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) lines += line.empty() ? 0 : 1;
    return lines;
  }
};

SaleRig* rigInstance = nullptr;

SaleRig& rig() {
  if (rigInstance == nullptr) {
    rigInstance = new SaleRig();  // never destroyed: the call thread outlives every static
    std::atexit([] { rigInstance->removeFiles(); });
  }
  return *rigInstance;
}

void BM_TenLineSale(benchmark::State& state) {
  SaleRig& r = rig();
  for (auto _ : state) {
    SaleResult result = r.services->saleEngine.runSale(r.request);
    if (!result.Success) {
      state.SkipWithError(result.Failure.Message.c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  state.counters["driver_calls"] = static_cast<double>(r.callsPerSale);
}
BENCHMARK(BM_TenLineSale)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The pure conversions and record building of the same ten lines, for scale.
void BM_DecodeTenLineRequest(benchmark::State& state) {
  std::ostringstream body;
  body << R"({"reference_id":"T-1","cashier_name":"Bench","payments":[{"type":"nakit"}],"items":[)";
  for (int i = 1; i <= 10; ++i) {
    body << (i > 1 ? "," : "") << R"({"name":"Urun )" << i << R"(","price":)" << 12.5 + i << R"(,"qty":1,"vat":20})";
  }
  body << "]}";
  const std::string text = body.str();
  for (auto _ : state) benchmark::DoNotOptimize(decodeSaleRequest(text));
}
BENCHMARK(BM_DecodeTenLineRequest)->Unit(benchmark::kMicrosecond);

}  // namespace
