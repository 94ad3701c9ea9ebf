#pragma once

#include <nlohmann/json.hpp>

#include "app/services.h"

namespace httplib {
struct Response;
}  // namespace httplib

namespace velmo {

// "/api/overview": what the status page shows, from every service. Nothing
// here waits for a register operation.
nlohmann::ordered_json overview(Services& services);
void handleOverview(Services& services, httplib::Response& answer);
// "/openapi.yaml": the API's document, fixed at build time.
void handleApiDocument(httplib::Response& answer);

}  // namespace velmo
