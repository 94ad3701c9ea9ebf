#include <httplib.h>

#include <chrono>
#include <ctime>

#include "app/api_document.h"
#include "app/handler.h"
#include "app/http/http_reply.h"
#include "app/replies.h"
#include "app/status_page.h"
#include "logging/client_text.h"
#include "version.h"

// The status page, its data and the API's document. Nothing here waits for a
// register operation: the library's path and version are those of its
// loading, the pairing comes from the file, and the register is only asked
// when it is idle. Text a client gave (references, the pairing's serial,
// address and section names) is cut as the log cuts it: the page fetches
// this every few seconds.

namespace velmo {

nlohmann::ordered_json Handler::overview() {
  using std::chrono::duration_cast;
  const Clock::time_point now = clock_.now();
  std::optional<EcrPair> stored = pairedRecord(store_);

  nlohmann::ordered_json driver;
  const bool loaded = ecr_.Loaded();
  driver["loaded"] = loaded;
  driver["path"] = ecr_.DLLPath();
  driver["version"] = loaded ? ecr_.Version() : std::string();

  nlohmann::ordered_json pairing;
  pairing["paired"] = stored.has_value();
  pairing["serial"] = cutClientText(stored ? stored->SerialNumber : std::string());
  pairing["address"] = cutClientText(stored ? stored->ListenAddr : std::string());
  pairing["port"] = stored ? stored->ListenPort : 0;
  pairing["application_no"] = stored ? stored->ApplicationNo : 0;
  nlohmann::ordered_json& sections = pairing["sections"] = nlohmann::ordered_json::array();
  for (const SecOut& section : pairing_.sections()) {
    sections.push_back(toJson(section));
    sections.back()["name"] = cutClientText(section.Name);
  }

  nlohmann::ordered_json sales = nlohmann::ordered_json::array();
  const std::time_t wallNow = std::time(nullptr);
  for (SaleSummary& sale : saleHistory_.recent()) {
    sale.reference = cutClientText(sale.reference);
    sales.push_back(toJson(sale, now, wallNow));
  }

  nlohmann::ordered_json reply;
  reply["version"] = kVersion;
  reply["uptime_s"] = duration_cast<std::chrono::seconds>(now - started_).count();
  reply["driver"] = std::move(driver);
  reply["pairing"] = std::move(pairing);
  reply["register"] = toJson(deviceStatus_.glance());
  reply["keypad_lock_wanted"] = keypad_.lockDesired();
  reply["sales"] = std::move(sales);
  return reply;
}

void Handler::handleStatusPage(const Req& r, Res& w) { velmo::handleStatusPage(r, w); }

void Handler::handleOverview(const Req&, Res& w) { writeJSON(w, 200, overview()); }

// Bytes fixed at build time: nothing of the request reaches them.
void Handler::handleApiDocument(const Req&, Res& w) {
  const std::string_view document = storedApiDocument();
  w.status = 200;
  w.set_content(document.data(), document.size(), "application/yaml");
}

}  // namespace velmo
