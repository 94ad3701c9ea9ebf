#include "app/status_routes.h"

#include <httplib.h>

#include "app/http/http_reply.h"
#include "app/replies.h"

// Reply keys are written in alphabetical order.

namespace velmo {
namespace {

void report(DeviceStatus& status, Report which, httplib::Response& answer) {
  if (auto failure = status.printReport(which)) {
    writeJSON(answer, 502, toJson(*failure));
    return;
  }
  nlohmann::ordered_json body;
  body["report"] = reportName(which);
  body["success"] = true;
  writeJSON(answer, 200, body);
}

}  // namespace

// Reports the stored pairing, not a live connection: "connected" is the
// stored flag.
void handleEcho(DeviceStatus& status, httplib::Response& answer) { writeJSON(answer, 200, toJson(status.echo())); }

void handleState(DeviceStatus& status, httplib::Response& answer) {
  EcrStatus state = status.state();
  if (state.failure) {
    writeJSON(answer, 502, toJson(*state.failure));
    return;
  }
  writeJSON(answer, 200, toJson(state));
}

void handleSections(Pairing& pairing, httplib::Response& answer) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const SectionRow& section : pairing.sections()) list.push_back(toJson(section));

  nlohmann::ordered_json body;
  body["sections"] = std::move(list);
  writeJSON(answer, 200, body);
}

void handlePaperStatus(DeviceStatus& status, httplib::Response& answer) {
  nlohmann::ordered_json body;
  body["code"] = "OK";
  // A register that cannot be asked has always been answered as out of paper.
  Result<bool> paper = status.paperPresent();
  body["paper"] = paper.ok() && *paper;
  writeJSON(answer, 200, body);
}

void handleXReport(DeviceStatus& status, httplib::Response& answer) { report(status, Report::X, answer); }

void handleZReport(DeviceStatus& status, httplib::Response& answer) { report(status, Report::Z, answer); }

// Indented JSON without a trailing line break, unlike the compact replies
// of writeJSON: this reply is meant to be read by a person.
void handleDiag(Diagnostics& diagnostics, httplib::Response& answer) {
  nlohmann::ordered_json reply = diagnostics.run();
  answer.status = 200;
  answer.set_content(reply.dump(2, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

}  // namespace velmo
