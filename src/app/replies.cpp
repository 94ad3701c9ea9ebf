/*
 * Turns result and status records into JSON objects, one overload for each record type.
 * ordered_json keeps keys in the order of insertion, so the order of the assignments is the order
 * on the wire. Some keys are left out rather than sent empty, so a client has to test for them.
 */
#include "app/replies.h"

#include <chrono>

#include "ecr/failure_json.h"
#include "platform/local_time.h"

namespace velmo {

namespace {

constexpr FailureKeys kPairFailureKeys{true, false};

}  // namespace

nlohmann::ordered_json toJson(const SectionRow& section) {
  nlohmann::ordered_json out;
  out["section"] = section.Section;
  out["name"] = section.Name;
  out["rate"] = section.Rate;
  return out;
}

nlohmann::ordered_json toJson(const PairResult& result) {
  nlohmann::ordered_json out;
  out["success"] = result.Success;
  if (!result.SerialNumber.empty()) out["serial_number"] = result.SerialNumber;
  if (!result.Sections.empty()) {
    // list refers to an element inside out, and ordered_json keeps its members in a vector: a key
    // added to out before the loop ends could move that element and leave list dangling.
    auto& list = out["sections"] = nlohmann::ordered_json::array();
    for (const auto& section : result.Sections) list.push_back(toJson(section));
  }
  putFailure(out, result.Failure, kPairFailureKeys);
  return out;
}

nlohmann::ordered_json toJson(const PairStatus& status) {
  nlohmann::ordered_json out;
  out["application_no"] = status.applicationNo;
  out["dll_loaded"] = status.dllLoaded;
  out["paired"] = status.paired;
  out["serial"] = status.serial;
  return out;
}

nlohmann::ordered_json toJson(const EchoStatus& echo) {
  nlohmann::ordered_json body;
  body["connected"] = echo.connected;
  body["status"] = echo.status;
  body["z_no"] = echo.zNo;
  return body;
}

nlohmann::ordered_json toJson(const EcrStatus& state) {
  nlohmann::ordered_json body;
  body["ecr_state"] = state.ecrState;
  body["error"] = state.error;
  body["key_blocked"] = state.keyBlocked;
  body["sale_state"] = state.saleState;
  return body;
}

nlohmann::ordered_json toJson(const RegisterGlance& glance) {
  nlohmann::ordered_json body;
  body["status"] = glance.status;
  // With any other status the reply ends here, so ecr_state must not be read before status has
  // been tested.
  if (glance.status != "ok") return body;
  body["ecr_state"] = glance.ecrState;
  body["meaning"] = ecrStateMeaning(glance.ecrState);
  body["sale_state"] = glance.saleState;
  return body;
}

namespace {

std::string localTimeText(std::time_t t) {
  std::tm tm = platform::localTime(t);
  char text[32];
  // The text takes 19 characters and a terminator. On 0 the contents of the array are unspecified,
  // hence the empty string.
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm) == 0) return {};
  return text;
}

}  // namespace

nlohmann::ordered_json toJson(const SaleSummary& sale, Clock::time_point now, std::time_t wallNow) {
  using std::chrono::duration_cast;
  // Whole seconds, cut toward zero: a sale that ended 4.9 s ago gives 4, and at 12:00:10 its time
  // reads 12:00:06.
  const auto ago = duration_cast<std::chrono::seconds>(now - sale.endedAt).count();
  nlohmann::ordered_json out;
  out["time"] = localTimeText(wallNow - static_cast<std::time_t>(ago));
  out["seconds_ago"] = ago;
  out["reference"] = sale.reference;
  out["success"] = sale.success;
  if (sale.success) {
    out["receipt_no"] = sale.receiptNo;
  } else {
    out["code"] = sale.code;
  }
  out["duration_ms"] = duration_cast<std::chrono::milliseconds>(sale.took).count();
  return out;
}

}  // namespace velmo
