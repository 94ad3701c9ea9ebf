// Round trips through the driver call thread: every driver call of the
// process passes through it, so its hand-over cost bounds how many register
// calls per second the sidecar can make at all.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "driver/velmo_ext.h"
#include "platform/environment.h"

namespace {

// The simulator beside the benchmark executable, with no scenario, journal or
// printout, so its procedures answer at once.
velmo::VelmoExt& binding() {
  static velmo::VelmoExt* ecr = [] {
    for (const char* name : {"VELMOEXT_DLL_PATH", "VELMOSIM_SCENARIO", "VELMOSIM_JOURNAL", "VELMOSIM_PRINTOUT",
                             "VELMOSIM_STATE"}) {
      velmo::platform::unsetEnv(name);
    }
    auto* loaded = velmo::NewVelmoExt().release();
    if (velmo::Status status = loaded->Load(); !status.ok()) {
      std::fprintf(stderr, "cannot load the simulator: %s\n", status.message().c_str());
      std::abort();
    }
    return loaded;
  }();
  return *ecr;
}

// The hand-over alone: an empty call queued and waited for.
void BM_CallThreadRoundTrip(benchmark::State& state) {
  velmo::VelmoExt& ecr = binding();
  for (auto _ : state) ecr.call([] {});
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallThreadRoundTrip)->Threads(1)->Threads(8)->UseRealTime();

// A whole driver operation: queued, the simulator's procedure called on the
// call thread, the result handed back.
void BM_SimulatorProcedure(benchmark::State& state) {
  velmo::VelmoExt& ecr = binding();
  for (auto _ : state) benchmark::DoNotOptimize(ecr.lastErrorDetail());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SimulatorProcedure)->Threads(1)->Threads(8)->UseRealTime();

// More callers than the queue has room for: some always wait to put their
// call, so this measures the full queue's hand-over.
void BM_QueueSaturated(benchmark::State& state) {
  velmo::VelmoExt& ecr = binding();
  for (auto _ : state) benchmark::DoNotOptimize(ecr.lastErrorDetail());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueueSaturated)->Threads(96)->UseRealTime();

}  // namespace
