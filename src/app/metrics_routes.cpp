#include "app/metrics_routes.h"

#include <httplib.h>

namespace velmo {

// The version of the text format the serializer writes.
constexpr const char* kExpositionType = "text/plain; version=0.0.4; charset=utf-8";

void handleMetrics(Monitoring& monitoring, const EcrConnection& connection, SaleRecords& records,
                   httplib::Response& answer) {
  ScrapeReadings readings;
  readings.driver = connection.driver();
  // One count from the pairing file: its lock is held for single statements,
  // never across a driver call.
  if (Result<std::int64_t> waiting = records.unansweredCount(); waiting.ok()) readings.keyedWaiting = *waiting;
  answer.status = 200;
  answer.set_content(monitoring.exposition(readings), kExpositionType);
}

}  // namespace velmo
