#pragma once

#include "app/http/client_request.h"
#include "ecr/pairing.h"

namespace httplib {
struct Response;
}  // namespace httplib

namespace velmo {

// "/api/pair": pairs with the register the body names.
void handlePair(Pairing& pairing, const ClientRequest& request, httplib::Response& answer);
void handleUnpair(Pairing& pairing, httplib::Response& answer);
void handlePairStatus(Pairing& pairing, httplib::Response& answer);

}  // namespace velmo
