// Logging throughput with live viewers attached. Every log line of the
// process is offered to each connected viewer while the logger holds its
// lock, so what a viewer costs is paid by every worker that logs. A viewer
// whose browser stopped reading must cost no more than one that keeps up.

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "logging/log_setup.h"
#include "logging/log_stream.h"
#include "app/log_routes.h"
#include "logging/logger.h"
#include "platform/clock.h"
#include "support/temp_dir.h"

namespace {

// The real outputs: the log file (written and flushed per line) and the feed.
void logToFile() {
  static velmo::testing::TempDir folder;
  static bool opened = [] {
    velmo::openLogFile(folder.path());
    return true;
  }();
  (void)opened;
}

// Viewers as their stream workers treat them: each takes the lines queued,
// turns them into events (all but the socket write) and rests, except the
// stalled ones, whose queues stay full.
class Viewers {
 public:
  Viewers(int reading, int stalled) {
    for (int i = 0; i < stalled; ++i) subs_.push_back(velmo::logStream().subscribe());
    for (int i = 0; i < reading; ++i) {
      auto sub = velmo::logStream().subscribe();
      subs_.push_back(sub);
      readers_.emplace_back([this, queue = sub.queue] {
        while (!stop_.load()) {
          auto lines = queue->takeAll(std::chrono::milliseconds(50));
          if (lines.empty()) continue;
          std::string events;
          for (const auto& line : lines) events += velmo::formatLogEvent(*line);
          benchmark::DoNotOptimize(events);
          velmo::systemClock().sleepFor(velmo::kStreamRest);
        }
      });
    }
  }

  ~Viewers() {
    stop_ = true;
    for (auto& reader : readers_) reader.join();
    for (auto& sub : subs_) velmo::logStream().unsubscribe(sub.id);
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<velmo::LogStream::Subscription> subs_;
  std::vector<std::thread> readers_;
};

// Arguments: viewers that read, viewers that never read.
void BM_LogLine(benchmark::State& state) {
  logToFile();
  Viewers viewers(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  int i = 0;
  for (auto _ : state) velmo::logf("[BENCH] a log line of ordinary length, number %d", ++i);
  state.SetItemsProcessed(state.iterations());
  state.counters["viewers"] = static_cast<double>(state.range(0) + state.range(1));
}
BENCHMARK(BM_LogLine)
    ->ArgNames({"reading", "stalled"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({49, 1})
    ->UseRealTime();

}  // namespace
