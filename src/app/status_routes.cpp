#include <httplib.h>

#include "app/handler.h"
#include "app/http/http_reply.h"
#include "app/replies.h"

// The read-only status routes, and the reports. Reply keys are written in
// alphabetical order.

namespace velmo {

// Reports the stored pairing, not a live connection: "connected" is the
// stored flag.
void Handler::handleEcho(const Req&, Res& w) {
  writeJSON(w, 200, toJson(deviceStatus_.echo()));
}

void Handler::handleState(const Req&, Res& w) {
  writeJSON(w, 200, toJson(deviceStatus_.state()));
}

void Handler::handleSections(const Req&, Res& w) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const SecOut& section : pairing_.sections()) list.push_back(toJson(section));

  nlohmann::ordered_json body;
  body["sections"] = std::move(list);
  writeJSON(w, 200, body);
}

void Handler::handlePaperStatus(const Req&, Res& w) {
  nlohmann::ordered_json body;
  body["code"] = "OK";
  // A register that cannot be asked has always been answered as out of paper.
  Result<bool> paper = deviceStatus_.paperPresent();
  body["paper"] = paper.ok() && *paper;
  writeJSON(w, 200, body);
}

void Handler::report(Res& w, Report which) {
  if (auto failure = deviceStatus_.printReport(which)) {
    writeJSON(w, 502, toJson(*failure));
    return;
  }
  nlohmann::ordered_json body;
  body["report"] = reportName(which);
  body["success"] = true;
  writeJSON(w, 200, body);
}

void Handler::handleXReport(const Req&, Res& w) { report(w, Report::X); }

void Handler::handleZReport(const Req&, Res& w) { report(w, Report::Z); }

// Indented JSON without a trailing line break, unlike the compact replies
// of writeJSON: this reply is meant to be read by a person.
void Handler::handleDiag(const Req&, Res& w) {
  nlohmann::ordered_json reply = diagnostics_.run();
  w.status = 200;
  w.set_content(reply.dump(2, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

}  // namespace velmo
