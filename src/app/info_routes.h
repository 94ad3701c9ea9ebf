#pragma once

#include <nlohmann/json.hpp>

#include "ecr/connection.h"
#include "ecr/pairing.h"

namespace httplib {
struct Response;
}  // namespace httplib

namespace velmo {

// Both info routes double as a retry point for loading the driver library, so
// a library put in place after start-up is picked up without a restart.

// "/api/health": whether the sidecar runs, what it is paired with and which
// library it has loaded.
nlohmann::ordered_json health(EcrConnection& connection, Pairing& pairing);
void handleHealth(EcrConnection& connection, Pairing& pairing, httplib::Response& answer);
// "/api/version": the sidecar's and the library's versions.
void handleVersion(EcrConnection& connection, httplib::Response& answer);

}  // namespace velmo
