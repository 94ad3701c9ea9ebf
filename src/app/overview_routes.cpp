#include "app/overview_routes.h"

#include <httplib.h>

#include <chrono>
#include <ctime>

#include "app/api_document.h"
#include "app/http/http_reply.h"
#include "app/replies.h"
#include "logging/client_text.h"
#include "version.h"

// The status page, its data and the API's document. Nothing here waits for a
// register operation: the library's path and version are those of its
// loading, the pairing comes from the file, and the register is only asked
// when it is idle. Text a client gave (references, the pairing's serial,
// address and section names) is cut as the log cuts it: the page fetches
// this every few seconds.

namespace velmo {
namespace {

nlohmann::ordered_json secondsAgo(const std::optional<Clock::time_point>& at, Clock::time_point now) {
  if (!at) return nullptr;
  return std::chrono::duration_cast<std::chrono::seconds>(now - *at).count();
}

// What the driver calls last found of the link; each null until a call told.
nlohmann::ordered_json reachability(const RegisterSeen& seen, Clock::time_point now) {
  nlohmann::ordered_json out;
  out["reachable"] = seen.reachable ? nlohmann::ordered_json(*seen.reachable) : nlohmann::ordered_json(nullptr);
  out["checked_seconds_ago"] = secondsAgo(seen.checkedAt, now);
  out["last_contact_seconds_ago"] = secondsAgo(seen.lastContact, now);
  return out;
}

}  // namespace

nlohmann::ordered_json overview(Services& services) {
  using std::chrono::duration_cast;
  const Clock::time_point now = services.clock.now();
  std::optional<EcrPair> stored = services.pairing.paired();

  nlohmann::ordered_json driver;
  const DriverInfo library = services.connection.driver();
  driver["loaded"] = library.loaded;
  driver["path"] = library.path;
  driver["version"] = library.loaded ? library.version : std::string();

  nlohmann::ordered_json pairing;
  pairing["paired"] = stored.has_value();
  pairing["serial"] = cutClientText(stored ? stored->SerialNumber : std::string());
  pairing["address"] = cutClientText(stored ? stored->ListenAddr : std::string());
  pairing["port"] = stored ? stored->ListenPort : 0;
  pairing["application_no"] = stored ? stored->ApplicationNo : 0;
  nlohmann::ordered_json& sections = pairing["sections"] = nlohmann::ordered_json::array();
  for (const SectionRow& section : services.pairing.sections()) {
    sections.push_back(toJson(section));
    sections.back()["name"] = cutClientText(section.Name);
  }

  nlohmann::ordered_json sales = nlohmann::ordered_json::array();
  const std::time_t wallNow = std::time(nullptr);
  for (SaleSummary& sale : services.saleHistory.recent()) {
    sale.reference = cutClientText(sale.reference);
    sales.push_back(toJson(sale, now, wallNow));
  }

  nlohmann::ordered_json reply;
  reply["version"] = kVersion;
  reply["uptime_s"] = duration_cast<std::chrono::seconds>(now - services.started).count();
  reply["driver"] = std::move(driver);
  reply["pairing"] = std::move(pairing);
  reply["register"] = toJson(services.deviceStatus.glance());
  reply["keypad_lock_wanted"] = services.keypad.lockDesired();
  reply["sales"] = std::move(sales);
  // After the glance, whose probe (when the register is idle) is the newest word on the link.
  reply["reachability"] = reachability(services.monitoring.registerSeen(), now);
  return reply;
}

void handleOverview(Services& services, httplib::Response& answer) { writeJSON(answer, 200, overview(services)); }

// Bytes fixed at build time: nothing of the request reaches them.
void handleApiDocument(httplib::Response& answer) {
  const std::string_view document = storedApiDocument();
  answer.status = 200;
  answer.set_content(document.data(), document.size(), "application/yaml");
}

}  // namespace velmo
