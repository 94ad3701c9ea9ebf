/*
 * Holds the HTTP routes as one constant table and connects it to the front door. Each row joins a
 * path, a method and an access rule with a small function that picks the needed services out of
 * Services and calls the handler. registerRoutes hands the front door two callables: one finds the
 * rule for a path, the other runs the row behind a rule it is given. The same lookup gives the
 * metrics their route names, so serving and counting cannot disagree on what a known path is. The
 * table is never changed after compilation, so lookups need no lock.
 */
#include "app/routes.h"

#include <array>

#include "app/info_routes.h"
#include "app/keypad_routes.h"
#include "app/log_routes.h"
#include "app/metrics_routes.h"
#include "app/overview_routes.h"
#include "app/pairing_routes.h"
#include "app/sale_routes.h"
#include "app/status_page.h"
#include "app/status_routes.h"

namespace velmo {
namespace {

using Answer = httplib::Response;
constexpr Access kKey = Access::KeyRequired;
// The status page fetches /api/overview without an Authorization header and links to /logs and
// /openapi.yaml as plain links, so those rows carry this rule like the page itself. With kKey on
// the overview row the page would load but have no key to send for its data.
constexpr Access kLocal = Access::LocalOrKey;

// Each row binds its handler to the services it needs.
constexpr std::array kRoutes = {
    Route{{"/api/health", "GET", kKey},
          [](Services& services, const ClientRequest&, Answer& answer) {
            handleHealth(services.connection, services.pairing, answer);
          }},
    Route{{"/api/version", "GET", kKey},
          [](Services& services, const ClientRequest&, Answer& answer) { handleVersion(services.connection, answer); }},
    Route{{"/api/echo", "GET", kKey},
          [](Services& services, const ClientRequest&, Answer& answer) { handleEcho(services.deviceStatus, answer); }},
    Route{{"/api/pair", "POST", kKey},
          [](Services& services, const ClientRequest& request, Answer& answer) {
            handlePair(services.pairing, request, answer);
          }},
    Route{{"/api/unpair", "POST", kKey},
          [](Services& services, const ClientRequest&, Answer& answer) { handleUnpair(services.pairing, answer); }},
    Route{{"/api/pair/status", "GET", kKey},
          [](Services& services, const ClientRequest&, Answer& answer) { handlePairStatus(services.pairing, answer); }},
    Route{{"/api/state", "GET", kKey},
          [](Services& services, const ClientRequest&, Answer& answer) { handleState(services.deviceStatus, answer); }},
    Route{{"/api/sections", "GET", kKey},
          [](Services& services, const ClientRequest&, Answer& answer) { handleSections(services.pairing, answer); }},
    Route{{"/api/sale", "POST", kKey},
          [](Services& services, const ClientRequest& request, Answer& answer) {
            // Both are passed because the request decides between them: without an Idempotency-Key
            // the handler sells through the engine directly, with one it goes through keyedSales,
            // which can replay a recorded answer.
            handleSale(services.saleEngine, services.keyedSales, request, answer);
          }},
    Route{{"/api/cancel-sale", "POST", kKey},
          [](Services& services, const ClientRequest&, Answer& answer) {
            handleCancelSale(services.saleEngine, answer);
          }},
    Route{{"/api/paper-status", "GET", kKey},
          [](Services& services, const ClientRequest&, Answer& answer) {
            handlePaperStatus(services.deviceStatus, answer);
          }},
    Route{{"/api/x-report", "POST", kKey},
          [](Services& services, const ClientRequest&, Answer& answer) {
            handleXReport(services.deviceStatus, answer);
          }},
    Route{{"/api/z-report", "POST", kKey},
          [](Services& services, const ClientRequest&, Answer& answer) {
            handleZReport(services.deviceStatus, answer);
          }},
    Route{{"/api/diag", "GET", kKey},
          [](Services& services, const ClientRequest&, Answer& answer) { handleDiag(services.diagnostics, answer); }},
    Route{{"/api/lock", nullptr, kLocal},
          [](Services& services, const ClientRequest&, Answer& answer) { handleLock(services.keypad, answer); }},
    Route{{"/api/unlock", nullptr, kLocal},
          [](Services& services, const ClientRequest&, Answer& answer) { handleUnlock(services.keypad, answer); }},
    Route{{"/logs", nullptr, kLocal}, [](Services&, const ClientRequest&, Answer& answer) { handleLogPage(answer); }},
    Route{{"/logs/stream", nullptr, kLocal},
          [](Services& services, const ClientRequest&, Answer& answer) { handleLogSSE(services.clock, answer); }},
    Route{{"/", nullptr, kLocal}, [](Services&, const ClientRequest&, Answer& answer) { handleStatusPage(answer); }},
    Route{{"/api/overview", "GET", kLocal},
          [](Services& services, const ClientRequest&, Answer& answer) { handleOverview(services, answer); }},
    Route{{"/metrics", "GET", kKey},
          [](Services& services, const ClientRequest&, Answer& answer) {
            handleMetrics(services.monitoring, services.connection, services.saleRecords, answer);
          }},
    Route{{"/openapi.yaml", "GET", kLocal},
          [](Services&, const ClientRequest&, Answer& answer) { handleApiDocument(answer); }},
};

}  // namespace

// Scans the rows in order and returns the first match, or null. The pointer leads into the
// constant table, so it stays valid for the life of the program and callers may keep it.
const Route* findRoute(std::string_view path) {
  for (const Route& route : kRoutes) {
    // Compares the whole text, case included: "/api/sale/" and "/API/sale" both miss the
    // "/api/sale" row.
    if (path == route.path) return &route;
  }
  return nullptr;
}

// Takes null as a normal input, the result of a lookup that found nothing, so callers can pass
// findRoute's answer straight on.
std::string_view routeName(const RouteRule* rule) {
  return rule == nullptr ? std::string_view("unmatched") : std::string_view(rule->path);
}

std::string_view routePattern(std::string_view path) { return routeName(findRoute(path)); }

void registerRoutes(FrontDoor& server, Services& services) {
  // The second callable keeps a reference to services, so services must outlive the server that
  // gets this table.
  RouteTable table{
      [](std::string_view path) -> const RouteRule* { return findRoute(path); },
      // Every rule the table finds is a row of it.
      [&services](const RouteRule& rule, const ClientRequest& request, httplib::Response& answer) {
        // The cast is unchecked. It holds because the lookup above returns only Route rows; a bare
        // RouteRule from elsewhere would make reading handle undefined behavior.
        static_cast<const Route&>(rule).handle(services, request, answer);
      }};
  server.pipeline().serveRoutes({services.config.apiKey, services.config.port}, std::move(table));
}

}  // namespace velmo
