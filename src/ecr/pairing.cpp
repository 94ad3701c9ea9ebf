#include <httplib.h>

#include <chrono>
#include <cstring>
#include <string_view>

#include "ecr/connection.h"
#include "ecr/handler.h"
#include "ecr/http_reply.h"
#include "ecr/json_fields.h"
#include "logging/logger.h"
#include "platform/config_env.h"

namespace velmo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto kPairDeadline = seconds(15);
constexpr auto kRetryPause = milliseconds(300);
// The register needs a moment after dialling in before it takes commands.
constexpr auto kSettle = milliseconds(1500);
constexpr std::uint32_t kPairInitializeTimeoutMs = 700;
constexpr std::uint32_t kSectionTimeoutMs = 3000;
constexpr std::uint8_t kFirstSection = 1;
constexpr std::uint8_t kLastSection = 8;
constexpr std::int32_t kMaxPort = 65535;

// Body of /api/pair.
struct PairRequest {
  std::uint32_t ApplicationNo = 0;
  std::string Serial;
  std::string ListenAddr;
  std::int32_t ListenPort = 0;
};

PairResult pairErr(const std::string& code, std::int32_t errnum, bool retryable, const std::string& message) {
  PairResult result;
  result.Error = message;
  result.Code = code;
  result.Errno = errnum;
  result.Retryable = retryable;
  return result;
}

// Length of the Unicode white space character starting at text[i] (UTF-8),
// 0 when there is none: the same set a serial pasted from a spreadsheet or a
// chat window may carry around it (no-break and ideographic spaces included).
size_t spaceAt(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && i + 1 < text.size() && (byte(i + 1) == 0x85 || byte(i + 1) == 0xA0)) return 2;
  if (i + 2 >= text.size()) return 0;
  const unsigned cp = ((c & 0x0Fu) << 12) | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu);
  if ((c & 0xF0u) != 0xE0u || (byte(i + 1) & 0xC0u) != 0x80u || (byte(i + 2) & 0xC0u) != 0x80u) return 0;
  const bool space = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
                     cp == 0x202F || cp == 0x205F || cp == 0x3000;
  return space ? 3 : 0;
}

std::string trimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t n = spaceAt(text, begin);
    if (n == 0) break;
    begin += n;
  }
  // Trailing: look for the last position from which only white space follows.
  size_t end = begin;
  for (size_t i = begin; i < text.size();) {
    size_t n = spaceAt(text, i);
    if (n == 0) {
      ++i;
      end = i;
    } else {
      i += n;
    }
  }
  return std::string(text.substr(begin, end - begin));
}

std::string boolText(bool value) { return value ? "true" : "false"; }

// Decodes the body into req; an error text for a body that is not one JSON
// object of the expected member types.
std::optional<std::string> decodePairRequest(const std::string& body, PairRequest& req) {
  nlohmann::ordered_json json;
  try {
    json = nlohmann::ordered_json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return std::string(e.what());
  }
  if (json.is_null()) return std::nullopt;
  if (!json.is_object()) return std::string("the body must be a JSON object");
  if (auto err = jsonfield::readInt(json, "application_no", req.ApplicationNo)) return err;
  if (auto err = jsonfield::readText(json, "serial", req.Serial)) return err;
  if (auto err = jsonfield::readText(json, "listen_addr", req.ListenAddr)) return err;
  return jsonfield::readInt(json, "listen_port", req.ListenPort);
}

// What the driver cannot be given faithfully is refused before anything
// changes: a zero byte would cut the serial short on its way to the library,
// and a port above 65535 would silently become another port.
std::optional<std::string> refuseUnsafe(const PairRequest& req) {
  if (req.Serial.find('\0') != std::string::npos) return std::string("serial must not contain a zero byte");
  if (req.ListenPort > kMaxPort) return std::string("listen_port must be at most 65535");
  return std::nullopt;
}

}  // namespace

nlohmann::ordered_json SecOut::toJson() const {
  nlohmann::ordered_json out;
  out["section"] = Section;
  out["name"] = Name;
  out["rate"] = Rate;
  return out;
}

nlohmann::ordered_json PairResult::toJson() const {
  nlohmann::ordered_json out;
  out["success"] = Success;
  if (!SerialNumber.empty()) out["serial_number"] = SerialNumber;
  if (!Sections.empty()) {
    auto& list = out["sections"] = nlohmann::ordered_json::array();
    for (const auto& section : Sections) list.push_back(section.toJson());
  }
  if (!Error.empty()) out["error"] = Error;
  if (!Code.empty()) out["code"] = Code;
  if (Errno != 0) out["errno"] = Errno;
  if (Retryable) out["retryable"] = Retryable;
  return out;
}

PairResult Handler::pair(std::uint32_t appNo, const std::string& serial, const std::string& listenAddr,
                         std::int64_t requestedPort) {
  if (auto loadError = ecr.Load()) return pairErr(kCodeDll, 0, false, "velmoext.dll yüklenemedi: " + *loadError);

  if (appNo == 0) appNo = applicationNo;
  const std::string trimmed = trimSpace(serial);
  if (trimmed.empty()) return pairErr(kCodeInvalidArg, 0, false, "serial required");

  std::string addr = !listenAddr.empty() ? listenAddr : env("LISTEN_ADDR", "");
  if (addr.empty() || addr == "0.0.0.0") addr = detectPCIP();
  const std::int64_t ecrPort = requestedPort <= 0 ? listenPort : requestedPort;

  const auto deadline = clock.now() + kPairDeadline;
  std::int32_t lastDetail = -1;
  VelmoExtError last = VelmoConnectionError;
  bool connected = false;
  // The deadline is tested only before an attempt.
  while (clock.now() < deadline) {
    ecr.CloseAll();
    last = ecr.Initialize(appNo, trimmed, addr, ecrPort, kPairInitializeTimeoutMs);
    if (last == VelmoNoError) {
      connected = true;
      break;
    }
    const std::int32_t detail = ecr.lastErrorDetail();
    const std::string name = to_string(last);
    if (detail != lastDetail) {
      logf("[PAIR] ECR did not dial in: %s detail=%d %s (appNo=%u serial=%s addr=%s:%lld) — set LISTEN_ADDR to the "
           "IP the ECR dials (Uygulama Eşle entry), make sure this exe is allowed inbound in Windows Firewall, and "
           "that the device's app no + IP + port match",
           name.c_str(), detail, detailName(detail).c_str(), appNo, trimmed.c_str(), addr.c_str(),
           static_cast<long long>(ecrPort));
    }
    if (!isConnectionError(last)) {
      Classification classified = classify(last);
      return pairErr(classified.code, last, classified.retryable,
                     "initialize failed: " + name + " (detail=" + std::to_string(detail) + " " + detailName(detail) +
                         ")");
    }
    lastDetail = detail;
    clock.sleepFor(kRetryPause);
  }
  if (!connected) {
    return pairErr(kCodeTimeout, last, true,
                   "ECR bağlantısı kurulamadı — cihazın ağda olduğundan emin olun (dozaradi4.exe eşlemesi gerekir) "
                   "[detail=" +
                       std::to_string(lastDetail) + " " + detailName(lastDetail) + "]");
  }

  clock.sleepFor(kSettle);
  ActiveDeviceResult device = ecr.ActiveDevice();
  const std::string storedSerial = device.serial.empty() ? trimmed : device.serial;

  EcrPair record;
  record.SerialNumber = storedSerial;
  record.ListenAddr = addr;
  record.ListenPort = static_cast<std::int32_t>(ecrPort);
  record.Paired = true;
  record.ApplicationNo = appNo;
  record.Sections = fetchSections();
  if (auto saveError = store.SavePair(record)) {
    return pairErr(kCodeGeneral, 0, false, "failed to persist pairing: " + *saveError);
  }

  logf("[PAIR] connected serial=%s addr=%s:%d sections=%d", record.SerialNumber.c_str(), record.ListenAddr.c_str(),
       record.ListenPort, static_cast<int>(record.Sections.size()));
  PairResult result;
  result.Success = true;
  result.SerialNumber = record.SerialNumber;
  for (const auto& row : record.Sections) result.Sections.push_back({row.Section, row.Name, row.Rate});
  return result;
}

std::vector<SectionRow> Handler::fetchSections() {
  std::vector<SectionRow> rows;
  for (std::uint8_t number = kFirstSection; number <= kLastSection; ++number) {
    VelmoEcrSaleItem item{};
    item.Section = number;
    if (ecr.SectionData(kSectionTimeoutMs, item) != VelmoNoError) continue;
    SectionRow row;
    row.Section = number;
    row.Name.assign(item.Name, strnlen(item.Name, sizeof item.Name));
    row.Rate = static_cast<std::int32_t>(item.Multiplier / 100);
    rows.push_back(std::move(row));
  }
  return rows;
}

void Handler::unpair() {
  ecr.CloseAll();
  // Nothing to tell the client: a record that cannot be deleted now is
  // replaced by the next pairing anyway.
  (void)store.DeletePair();
  logf("[UNPAIR] pairing cleared");
}

nlohmann::ordered_json Handler::pairStatus() {
  PairRead stored = store.GetPair();
  const EcrPair pairing = stored.pair.value_or(EcrPair{});
  nlohmann::ordered_json out;
  out["application_no"] = pairing.ApplicationNo;
  out["dll_loaded"] = ecr.Loaded();
  out["paired"] = pairing.Paired;
  out["serial"] = pairing.SerialNumber;
  return out;
}

std::vector<SecOut> Handler::sections() {
  std::vector<SecOut> out;
  PairRead stored = store.GetPair();
  if (!stored.pair) return out;
  for (const auto& row : stored.pair->Sections) out.push_back({row.Section, row.Name, row.Rate});
  return out;
}

void Handler::handlePair(const Req& r, Res& w) {
  if (!requireMethod(r, w, "POST")) return;
  PairRequest req;
  if (auto err = decodePairRequest(r.body, req)) {
    jsonError(w, "invalid request body: " + *err, 400);
    return;
  }
  if (req.Serial.empty()) {
    jsonError(w, "serial is required — pass the ECR serial (e.g. T40012345678) in the request", 400);
    return;
  }
  if (auto err = refuseUnsafe(req)) {
    jsonError(w, *err, 400);
    return;
  }

  std::lock_guard lock(saleMu);
  PairResult result = pair(req.ApplicationNo, req.Serial, req.ListenAddr, req.ListenPort);
  if (!result.Success) {
    logf("[PAIR] FAILED: code=%s errno=%d retryable=%s error=%s", result.Code.c_str(), result.Errno,
         boolText(result.Retryable).c_str(), result.Error.c_str());
  }
  writeJSON(w, result.Success ? 200 : 502, result.toJson());
}

void Handler::handleUnpair(const Req& r, Res& w) {
  if (!requireMethod(r, w, "POST")) return;
  std::lock_guard lock(saleMu);
  unpair();
  nlohmann::ordered_json body;
  body["success"] = true;
  writeJSON(w, 200, body);
}

void Handler::handlePairStatus(const Req& r, Res& w) {
  if (!requireMethod(r, w, "GET")) return;
  writeJSON(w, 200, pairStatus());
}

}  // namespace velmo
