#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/case_name.h"
#include "support/fake_clock.h"
#include "winsvc/service_host.h"

namespace velmo {
namespace {

using platform::ServiceRequest;
using platform::ServiceRunState;
using platform::ServiceStatusReport;

// The service control manager's requests, handed over in order. Running out
// of them is a fault of the test (the service asked for more than it should);
// it then gets a stop so that the test ends.
class QueuedRequests final : public platform::ServiceRequests {
 public:
  explicit QueuedRequests(std::deque<ServiceRequest> requests) : requests_(std::move(requests)) {}
  ServiceRequest next() override {
    ++taken;
    if (requests_.empty()) {
      ADD_FAILURE() << "the service asked for a request after its stop";
      return ServiceRequest::kStop;
    }
    ServiceRequest request = requests_.front();
    requests_.pop_front();
    return request;
  }
  int taken = 0;

 private:
  std::deque<ServiceRequest> requests_;
};

struct Report {
  ServiceStatusReport status;
  Clock::time_point at;
  bool drainHadReturned;
};

// Every status report with the virtual time it was made at; onReport runs on
// the reporting thread, so a test can react to a checkpoint as it is reached.
class RecordedReports final : public platform::ServiceStatusReports {
 public:
  RecordedReports(const Clock& clock, const std::atomic<bool>& drainReturned)
      : clock_(clock), drainReturned_(drainReturned) {}
  void report(const ServiceStatusReport& status) override {
    reports.push_back({status, clock_.now(), drainReturned_.load()});
    if (onReport) onReport(status);
  }
  std::vector<Report> reports;
  std::function<void(const ServiceStatusReport&)> onReport;

 private:
  const Clock& clock_;
  const std::atomic<bool>& drainReturned_;
};

// What runs as the server: it serves until the test lets it go, so the
// service handler must have given it a thread of its own.
struct BlockedRun {
  std::promise<void> started;
  std::promise<void> release;
  std::promise<void> ended;
  std::shared_future<void> released = release.get_future().share();

  std::function<void()> function() {
    return [this] {
      started.set_value();
      released.wait();
      ended.set_value();
    };
  }
};

bool isRunning(const ServiceStatusReport& r) { return r.state == ServiceRunState::kRunning && r.acceptsStop; }

// The stop part of the reports: stop-pending with checkpoints 1, 2, 3...
// and a promise of the next report, then stopped, made once drain had
// returned, and nothing after it.
void expectOrderlyStop(const std::vector<Report>& reports, size_t firstStopReport) {
  ASSERT_GT(reports.size(), firstStopReport + 1);
  for (size_t i = firstStopReport; i + 1 < reports.size(); ++i) {
    const ServiceStatusReport& r = reports[i].status;
    EXPECT_EQ(r.state, ServiceRunState::kStopPending) << "report " << i;
    EXPECT_EQ(r.checkpoint, i - firstStopReport + 1) << "report " << i;
    EXPECT_GT(r.waitHint.count(), 0) << "report " << i;
  }
  // The manager gives up on a service whose next report does not come within the hint.
  for (size_t i = firstStopReport + 1; i < reports.size(); ++i) {
    EXPECT_LE(reports[i].at - reports[i - 1].at, reports[i - 1].status.waitHint) << "report " << i;
  }
  const Report& last = reports.back();
  EXPECT_EQ(last.status.state, ServiceRunState::kStopped);
  EXPECT_TRUE(last.drainHadReturned);
}

struct RequestCase {
  std::string label;
  std::deque<ServiceRequest> requests;
  int runningReports;  // before the stop begins, the first one included
  int requestsTaken;
};

class ServiceHostRequests : public ::testing::TestWithParam<RequestCase> {};

TEST_P(ServiceHostRequests, ReportsRunningThenStopsAfterTheDrain) {
  const RequestCase& c = GetParam();
  testing::FakeClock clock;
  std::atomic<bool> drainReturned{false};
  std::atomic<int> drains{0};
  BlockedRun run;
  QueuedRequests requests(c.requests);
  RecordedReports reports(clock, drainReturned);
  dozarAdi4SidecarService service(
      run.function(),
      [&] {
        ++drains;
        drainReturned = true;
      },
      clock);

  service.Execute({}, requests, reports);

  // Execute returned while the server still serves: it ran on a worker.
  ASSERT_EQ(run.started.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(drains.load(), 1);
  EXPECT_EQ(requests.taken, c.requestsTaken);
  ASSERT_GE(reports.reports.size(), static_cast<size_t>(c.runningReports));
  for (int i = 0; i < c.runningReports; ++i) EXPECT_TRUE(isRunning(reports.reports[i].status)) << "report " << i;
  expectOrderlyStop(reports.reports, static_cast<size_t>(c.runningReports));

  std::future<void> ended = run.ended.get_future();
  run.release.set_value();
  ended.wait();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceHostRequests,
    ::testing::Values(
        RequestCase{"stop", {ServiceRequest::kStop}, 1, 1},
        RequestCase{"shutdown", {ServiceRequest::kShutdown}, 1, 1},
        RequestCase{"pre-shutdown", {ServiceRequest::kPreshutdown}, 1, 1},
        RequestCase{"interrogate reports running again",
                    {ServiceRequest::kInterrogate, ServiceRequest::kInterrogate, ServiceRequest::kStop}, 3, 3},
        RequestCase{"an unknown request is ignored",
                    {ServiceRequest::kOther, ServiceRequest::kInterrogate, ServiceRequest::kOther,
                     ServiceRequest::kShutdown},
                    2, 4},
        RequestCase{"nothing is read after the stop", {ServiceRequest::kStop, ServiceRequest::kInterrogate}, 1, 1}),
    testing::LabelAsName());

TEST(ServiceHost, CheckpointKeepsRisingUntilTheDrainIsReleased) {
  testing::FakeClock clock;
  std::atomic<bool> drainReturned{false};
  BlockedRun run;
  QueuedRequests requests({ServiceRequest::kStop});
  RecordedReports reports(clock, drainReturned);
  std::promise<void> releaseDrain;
  std::shared_future<void> drainReleased = releaseDrain.get_future().share();
  bool released = false;
  reports.onReport = [&](const ServiceStatusReport& r) {
    if (r.state == ServiceRunState::kStopPending && r.checkpoint == 6 && !released) {
      released = true;
      releaseDrain.set_value();
    }
  };
  dozarAdi4SidecarService service(
      run.function(),
      [&, drainReleased] {
        drainReleased.wait();
        drainReturned = true;
      },
      clock);

  service.Execute({}, requests, reports);

  EXPECT_TRUE(released);
  ASSERT_GE(reports.reports.size(), 8u);  // running, stop-pending 1..6 at least, stopped
  EXPECT_TRUE(isRunning(reports.reports[0].status));
  expectOrderlyStop(reports.reports, 1);

  std::future<void> ended = run.ended.get_future();
  run.release.set_value();
  ended.wait();
}

TEST(ServiceHost, ALongDrainIsReportedThroughout) {
  testing::FakeClock clock;
  std::atomic<bool> drainReturned{false};
  BlockedRun run;
  QueuedRequests requests({ServiceRequest::kPreshutdown});
  RecordedReports reports(clock, drainReturned);
  const Clock::time_point drainEnds = clock.now() + std::chrono::seconds(30);
  dozarAdi4SidecarService service(
      run.function(),
      [&] {
        // The register operation under way takes 30 s of the clock.
        while (clock.now() < drainEnds) std::this_thread::yield();
        drainReturned = true;
      },
      clock);

  service.Execute({}, requests, reports);

  expectOrderlyStop(reports.reports, 1);
  // With a report at least every wait hint (checked above) for the whole 30 s.
  EXPECT_GE(reports.reports.back().at, drainEnds);

  std::future<void> ended = run.ended.get_future();
  run.release.set_value();
  ended.wait();
}

// The service control manager may end the process as soon as it is told the
// service stopped: the store is closed by then, once the drain has returned.
TEST(ServiceHost, TheStoreIsClosedAfterTheDrainAndBeforeStoppedIsReported) {
  testing::FakeClock clock;
  std::atomic<bool> drainReturned{false};
  std::atomic<int> closes{0};
  std::atomic<bool> closedAfterDrain{false};
  BlockedRun run;
  QueuedRequests requests({ServiceRequest::kStop});
  RecordedReports reports(clock, drainReturned);
  int closesWhenStopped = -1;
  reports.onReport = [&](const ServiceStatusReport& r) {
    if (r.state == ServiceRunState::kStopped) closesWhenStopped = closes.load();
  };
  dozarAdi4SidecarService service(
      run.function(), [&] { drainReturned = true; }, clock,
      [&] {
        closedAfterDrain = drainReturned.load();
        ++closes;
      });

  service.Execute({}, requests, reports);

  EXPECT_EQ(closesWhenStopped, 1);
  EXPECT_TRUE(closedAfterDrain);
  expectOrderlyStop(reports.reports, 1);

  std::future<void> ended = run.ended.get_future();
  run.release.set_value();
  ended.wait();
}

// A clock whose pause lasts until the drain's thread has ended altogether,
// and so after the service could have noticed the drain's return. A pause
// taken after a drain that returned at once is then the only one.
class PausesUntilDrainThreadEnds final : public Clock {
 public:
  time_point now() const override { return virtualClock_.now(); }
  std::chrono::system_clock::time_point wallNow() const override { return virtualClock_.wallNow(); }
  void sleepFor(duration d) override {
    std::unique_lock lock(mu_);
    ended_.wait(lock, [&] { return threadEnded_; });
    virtualClock_.sleepFor(d);
  }
  // Called on the drain's thread: the end of that thread is signalled by a
  // thread-local object, destroyed after everything the thread ran.
  void watchThisThread() {
    struct EndSignal {
      PausesUntilDrainThreadEnds* clock = nullptr;
      ~EndSignal() {
        if (clock == nullptr) return;
        std::lock_guard lock(clock->mu_);
        clock->threadEnded_ = true;
        clock->ended_.notify_all();
      }
    };
    thread_local EndSignal signal;
    signal.clock = this;
  }
  std::vector<duration> sleeps() const { return virtualClock_.sleeps(); }

 private:
  testing::FakeClock virtualClock_;
  std::mutex mu_;
  std::condition_variable ended_;
  bool threadEnded_ = false;
};

TEST(ServiceHost, ADrainThatReturnsAtOnceStopsWithoutWaiting) {
#ifdef _WIN32
  GTEST_SKIP() << "the end of the drain's thread is told by a thread-local destructor, which MinGW's thread "
                  "library runs where a lock in it can fail";
#endif
  // The drain's thread signals its end to the clock after the service may
  // already have returned (it need not pause at all), so the clock outlives
  // the test.
  PausesUntilDrainThreadEnds& clock = *new PausesUntilDrainThreadEnds;
  std::atomic<bool> drainReturned{false};
  BlockedRun run;
  QueuedRequests requests({ServiceRequest::kStop});
  RecordedReports reports(clock, drainReturned);
  dozarAdi4SidecarService service(
      run.function(),
      [&] {
        clock.watchThisThread();
        drainReturned = true;
      },
      clock);

  service.Execute({}, requests, reports);

  ASSERT_EQ(reports.reports.size(), 3u);
  EXPECT_TRUE(isRunning(reports.reports[0].status));
  expectOrderlyStop(reports.reports, 1);
  EXPECT_LE(clock.sleeps().size(), 1u);

  std::future<void> ended = run.ended.get_future();
  run.release.set_value();
  ended.wait();
}

}  // namespace
}  // namespace velmo
