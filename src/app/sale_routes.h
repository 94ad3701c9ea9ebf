#pragma once

#include "app/http/client_request.h"
#include "sale/keyed_sales.h"
#include "sale/sale_engine.h"

namespace httplib {
struct Response;
}  // namespace httplib

namespace velmo {

// "/api/sale": sells the body's sale; with an Idempotency-Key, at most once
// for that key.
void handleSale(SaleEngine& engine, KeyedSales& keyedSales, const ClientRequest& request, httplib::Response& answer);
// "/api/cancel-sale": the body is never read.
void handleCancelSale(SaleEngine& engine, httplib::Response& answer);

}  // namespace velmo
