#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/http/connection_tally.h"
#include "driver/call_watch.h"
#include "ecr/connection.h"
#include "ecr/register_reach.h"
#include "platform/clock.h"
#include "sale/sale_watcher.h"

namespace prometheus {
class Registry;
class Counter;
class Gauge;
class Histogram;
template <typename T>
class Family;
}  // namespace prometheus

namespace velmo {

// What a scrape reads from elsewhere, none of it waiting for the register.
struct ScrapeReadings {
  DriverInfo driver;
  std::optional<std::int64_t> keyedWaiting;  // none when the records could not be read
};

// The program's metrics for a fleet's Prometheus: the counts kept as the
// code paths run (driver calls, sales, requests, connections) and the
// register's last-known state, written out in the text exposition format.
// Told of driver calls on the call thread and of sales and requests on the
// workers; every count is an atomic or behind a lock of its own, so a
// scrape never waits for the register or the sale lock.
class Monitoring final : public DriverCallWatcher, public SaleWatcher {
 public:
  explicit Monitoring(Clock& clock);
  ~Monitoring() override;
  Monitoring(const Monitoring&) = delete;
  Monitoring& operator=(const Monitoring&) = delete;

  const Clock& callClock() const override { return clock_; }
  void callEnded(const DriverCallEnd& call) override;
  void saleEnded(const SaleSummary& sale) override;
  void saleReplayed() override;

  // route: the route table's path, or "unmatched".
  void requestEnded(std::string_view route, int status);
  // Shared with every server the front door makes, so the counts survive a re-bind.
  std::shared_ptr<ConnectionTally> connectionTally() const { return connections_; }

  // The register as the driver calls last found it.
  RegisterSeen registerSeen() const { return reach_.seen(); }

  // Every metric, scrape-time values computed now.
  std::string exposition(const ScrapeReadings& readings);

 private:
  struct Families;
  void refreshGauges(const ScrapeReadings& readings);
  double secondsSince(std::optional<Clock::time_point> at) const;

  Clock& clock_;
  const Clock::time_point started_;
  std::shared_ptr<prometheus::Registry> registry_;
  std::unique_ptr<Families> families_;
  std::shared_ptr<ConnectionTally> connections_;
  RegisterReach reach_;
  // Guards only the last sale's time and the metrics added at a scrape.
  mutable std::mutex mu_;
  std::optional<Clock::time_point> lastSale_;
};

}  // namespace velmo
