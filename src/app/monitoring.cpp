/*
 * Keeps the Prometheus metrics and writes them out as text. Driver calls, sales and requests
 * update their counters and histograms as they end, while ages, register state and connection
 * counts are brought up to date in refreshGauges, which exposition runs before it collects the
 * registry. The metric objects belong to the registry and Families holds references into it, so
 * the registry is built before Families and destroyed after it. mu_ covers the last sale's time
 * and the setting of the gauges, so two scrapes cannot interleave there.
 */
#include "app/monitoring.h"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <chrono>

#include "driver/driver_library.h"
#include "version.h"

namespace velmo {
namespace {

using prometheus::Counter;
using prometheus::Family;
using prometheus::Gauge;
using prometheus::Histogram;

// From a state probe of a few milliseconds to a card payment's two minutes.
const Histogram::BucketBoundaries kCallBuckets{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5,
                                               1,     2.5,    5,     10,   20,    30,   60,  120};

// Names that stay few whatever the library answers.
std::string resultLabel(const std::optional<VelmoExtError>& result) {
  // The missing-procedure case is tested before the table, so it gets its own label whatever the
  // table holds. A code without a row becomes "other", so unknown codes share one series instead
  // of adding one each.
  if (!result) return "none";
  if (isMissingProcedure(*result)) return "missing";
  const ResultCode* row = findResultCode(*result);
  return row != nullptr ? row->name : "other";
}

// Strips the common prefix for a shorter label; a name without it passes through unchanged.
std::string procedureLabel(Proc proc) {
  constexpr std::string_view prefix = "velmoext_";
  std::string_view name = procedureName(proc);
  if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
  return std::string(name);
}

// Prometheus durations are in seconds: 250 ms becomes 0.25, the same scale as kCallBuckets.
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The registry owns the returned family, so the reference is good only while the registry lives.
// The family has no series until Add is called on it.
template <typename T>
Family<T>& family(prometheus::Registry& registry, const char* name, const char* help) {
  return prometheus::detail::Builder<T>().Name(name).Help(help).Register(registry);
}

}  // namespace

// Registers the metrics once. Where Add({}) is called here, the unlabelled series exists from the
// start at zero; keyedWaiting and paper are kept as families so that they stay absent until there
// is a reading.
struct Monitoring::Families {
  explicit Families(prometheus::Registry& r)
      : sales(family<Counter>(r, "velmo_sales_total", "Sales by outcome (ok, failed, replayed) and client code.")),
        callDuration(family<Histogram>(r, "velmo_driver_call_duration_seconds",
                                       "Time the driver library took for one call, by procedure.")),
        calls(family<Counter>(r, "velmo_driver_calls_total", "Driver calls by procedure and result.")),
        requests(family<Counter>(r, "velmo_http_requests_total", "HTTP requests by route and status.")),
        connectionsOpen(family<Gauge>(r, "velmo_http_connections_open", "HTTP connections being served.").Add({})),
        connectionsRefused(family<Counter>(r, "velmo_http_connections_refused_total",
                                           "HTTP connections turned away, by reason.")),
        connectionsClosedForRoom(family<Counter>(r, "velmo_http_connections_closed_for_room_total",
                                                 "Connections without the key closed at the cap to make room.")
                                     .Add({})),
        keyedWaiting(family<Gauge>(r, "velmo_keyed_sales_waiting",
                                   "Keyed sale records waiting for their answer (running, or left by an "
                                   "earlier process)")),
        lastSaleAge(family<Gauge>(r, "velmo_last_sale_age_seconds",
                                  "Seconds since the last successful sale, or since the start when none yet.")
                        .Add({})),
        contactAge(family<Gauge>(r, "velmo_register_contact_age_seconds",
                                 "Seconds since the register last answered a call, or since the start when never.")
                       .Add({})),
        registerUp(family<Gauge>(r, "velmo_register_up",
                                 "Whether the register answered the last call that could tell (0 until one did).")
                       .Add({})),
        paper(family<Gauge>(r, "velmo_paper_present",
                            "Whether the printer had paper, as last told; absent until known.")),
        driverLoaded(family<Gauge>(r, "velmo_driver_loaded", "Whether the driver library is loaded.").Add({})),
        driverInfo(family<Gauge>(r, "velmo_driver_info", "The loaded driver library: its path and version.")),
        buildInfo(family<Gauge>(r, "velmo_build_info", "The program's version.")),
        startTime(family<Gauge>(r, "process_start_time_seconds", "Start time of the process since the Unix epoch.")
                      .Add({})) {}

  Family<Counter>& sales;
  Family<Histogram>& callDuration;
  Family<Counter>& calls;
  Family<Counter>& requests;
  Gauge& connectionsOpen;
  Family<Counter>& connectionsRefused;
  Counter& connectionsClosedForRoom;
  Family<Gauge>& keyedWaiting;
  Gauge& lastSaleAge;
  Gauge& contactAge;
  Gauge& registerUp;
  Family<Gauge>& paper;
  Gauge& driverLoaded;
  Family<Gauge>& driverInfo;
  Family<Gauge>& buildInfo;
  Gauge& startTime;
  // Each procedure's histogram, added at its first call.
  std::array<std::atomic<Histogram*>, kProcCount> procedureDurations{};
  // Read and written under mu_, in refreshGauges.
  bool driverInfoAdded = false;
};

Monitoring::Monitoring(Clock& clock)
    : clock_(clock),
      started_(clock.now()),
      registry_(std::make_shared<prometheus::Registry>()),
      families_(std::make_unique<Families>(*registry_)),
      connections_(std::make_shared<ConnectionTally>()) {
  // The value is a constant 1; the information is in the label.
  families_->buildInfo.Add({{"version", kVersion}}).Set(1);
  families_->startTime.Set(
      std::chrono::duration<double>(clock.wallNow().time_since_epoch()).count());
  // The series a fleet's rules rely on exist from the start, at zero.
  families_->sales.Add({{"outcome", "ok"}, {"code", ""}});
  families_->sales.Add({{"outcome", "replayed"}, {"code", ""}});
}

// Defined here because unique_ptr needs the complete Families to destroy it, and the header only
// declares that type.
Monitoring::~Monitoring() = default;

void Monitoring::callEnded(const DriverCallEnd& call) {
  reach_.note(call, clock_.now());
  // After a procedure's first call the slot spares building the histogram's label and looking it
  // up in the family.
  std::atomic<Histogram*>& slot = families_->procedureDurations[static_cast<std::size_t>(call.proc)];
  Histogram* histogram = slot.load();
  if (histogram == nullptr) {
    // Adding the same labels again gives the same histogram.
    histogram = &families_->callDuration.Add({{"procedure", procedureLabel(call.proc)}}, kCallBuckets);
    slot.store(histogram);
  }
  histogram->Observe(seconds(call.took));
  families_->calls.Add({{"procedure", procedureLabel(call.proc)}, {"result", resultLabel(call.result)}}).Increment();
}

void Monitoring::saleEnded(const SaleSummary& sale) {
  if (sale.success) {
    std::lock_guard lock(mu_);
    lastSale_ = sale.endedAt;
  }
  // On success the code is dropped, so the count lands on the "ok" series the constructor created
  // rather than on a new one.
  families_->sales.Add({{"outcome", sale.success ? "ok" : "failed"}, {"code", sale.success ? "" : sale.code}})
      .Increment();
}

// Leaves lastSale_ alone, so a replay does not make the last sale look recent.
void Monitoring::saleReplayed() { families_->sales.Add({{"outcome", "replayed"}, {"code", ""}}).Increment(); }

void Monitoring::requestEnded(std::string_view route, int status) {
  families_->requests.Add({{"route", std::string(route)}, {"status", std::to_string(status)}}).Increment();
}

// Takes no lock itself: a caller passing lastSale_ must hold mu_. With a start at 100 s, no sale
// yet and now at 160 s, the age is 60.
double Monitoring::secondsSince(std::optional<Clock::time_point> at) const {
  return seconds(clock_.now() - at.value_or(started_));
}

void Monitoring::refreshGauges(const ScrapeReadings& readings) {
  Families& f = *families_;
  const RegisterSeen seen = reach_.seen();
  // Held to the end so that concurrent scrapes take turns. Otherwise, with a tally of 7 and a
  // counter at 5, both could read 5 and add 2, leaving 9.
  std::lock_guard lock(mu_);
  f.lastSaleAge.Set(secondsSince(lastSale_));
  f.contactAge.Set(secondsSince(seen.lastContact));
  f.registerUp.Set(seen.reachable.value_or(false) ? 1 : 0);
  // Without a new reading the series keeps its last value, or stays absent if there never was one;
  // the same holds for keyedWaiting.
  if (seen.paperPresent) f.paper.Add({}).Set(*seen.paperPresent ? 1 : 0);
  if (readings.keyedWaiting) f.keyedWaiting.Add({}).Set(static_cast<double>(*readings.keyedWaiting));
  f.driverLoaded.Set(readings.driver.loaded ? 1 : 0);
  // A loaded library stays as it was loaded.
  if (readings.driver.loaded && !f.driverInfoAdded) {
    f.driverInfo.Add({{"path", readings.driver.path}, {"version", readings.driver.version}}).Set(1);
    f.driverInfoAdded = true;
  }
  const ConnectionTally& tally = *connections_;
  f.connectionsOpen.Set(static_cast<double>(tally.open.load()));
  // Counters only go up: each is brought to the tally's count.
  auto bringTo = [](Counter& counter, std::int64_t count) {
    const double behind = static_cast<double>(count) - counter.Value();
    if (behind > 0) counter.Increment(behind);
  };
  bringTo(f.connectionsRefused.Add({{"reason", "cap"}}), tally.refusedAtCap.load());
  bringTo(f.connectionsRefused.Add({{"reason", "no_worker"}}), tally.refusedNoWorker.load());
  bringTo(f.connectionsClosedForRoom, tally.closedForRoom.load());
}

std::string Monitoring::exposition(const ScrapeReadings& readings) {
  // Must come first: Collect takes a snapshot, so values set after it would appear only in the
  // next scrape.
  refreshGauges(readings);
  return prometheus::TextSerializer().Serialize(registry_->Collect());
}

}  // namespace velmo
