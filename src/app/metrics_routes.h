#pragma once

#include "app/monitoring.h"
#include "ecr/connection.h"
#include "store/sale_records.h"

namespace httplib {
struct Response;
}  // namespace httplib

namespace velmo {

// "/metrics": every metric in Prometheus's text exposition format, from
// last-known state only: a scrape never waits for the register or a sale.
void handleMetrics(Monitoring& monitoring, const EcrConnection& connection, SaleRecords& records,
                   httplib::Response& answer);

}  // namespace velmo
