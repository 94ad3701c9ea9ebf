/*
 * Connects to a register, stores the resulting pairing, and later reports or deletes it. A request
 * is filled in from the settings, the library is loaded, and the connection is retried up to a
 * deadline; only after it succeeds are the sections read and one record saved, and the first
 * failing step ends the run with its Failure. Pairing and unpairing hold the sale lock, while the
 * read methods work from the stored record without it. pair does not call checkPairRequest itself,
 * so that check belongs before it.
 */
#include "ecr/pairing.h"

#include <chrono>
#include <cstring>
#include <string_view>

#include "ecr/connection.h"
#include "ecr/driver_timeouts.h"
#include "ecr/shop_messages.h"
#include "ecr/failure.h"
#include "config/listen_address.h"
#include "logging/client_text.h"
#include "logging/logger.h"

namespace velmo {
namespace {

constexpr auto kPairDeadline = std::chrono::seconds(15);
constexpr std::uint8_t kFirstSection = 1;
constexpr std::uint8_t kLastSection = 8;
constexpr std::int32_t kMaxPort = 65535;

// Success keeps its default of false, so filling in Failure is enough.
PairResult pairErr(ClientFailure failure) {
  PairResult result;
  result.Failure = std::move(failure);
  return result;
}

// Length of the Unicode white space character starting at text[i] (UTF-8),
// 0 when there is none: the same set a serial pasted from a spreadsheet or a
// chat window may carry around it (no-break and ideographic spaces included).
size_t spaceAt(std::string_view text, size_t i) {
  // Plain char may be signed, and then a byte such as 0xC2 would compare as negative and never
  // match.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && i + 1 < text.size() && (byte(i + 1) == 0x85 || byte(i + 1) == 0xA0)) return 2;
  if (i + 2 >= text.size()) return 0;
  // The bytes E3 80 80 give 3 << 12 with two zero parts, which is 0x3000, the ideographic space.
  const unsigned cp = ((c & 0x0Fu) << 12) | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu);
  // The decoded value counts only for a real three-byte sequence. Without this test the plain text
  // "#@@" would also decode to 0x3000 and be trimmed away.
  if ((c & 0xF0u) != 0xE0u || (byte(i + 1) & 0xC0u) != 0x80u || (byte(i + 2) & 0xC0u) != 0x80u) return 0;
  const bool space = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
                     cp == 0x202F || cp == 0x205F || cp == 0x3000;
  return space ? 3 : 0;
}

// Both ends are found by walking forward, because spaceAt recognises a character only from its
// first byte. For " A B " begin stops at 1 and end at 4, which leaves "A B" with its inner space;
// text of white space alone gives an empty string.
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
    // Stepping one byte through a longer character is fine: its continuation bytes never match the
    // first byte of a space.
    if (n == 0) {
      ++i;
      end = i;
    } else {
      i += n;
    }
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace

// An empty listen address and a port of 0 or less pass, since connectAndStore replaces them with
// the configured values. A blank serial passes too and is refused there after trimming.
Status checkPairRequest(const PairRequest& request) {
  if (request.Serial.find('\0') != std::string::npos) {
    return Status::InvalidArgument("serial must not contain a zero byte");
  }
  if (request.ListenPort > kMaxPort) return Status::InvalidArgument("listen_port must be at most 65535");
  if (!request.ListenAddr.empty() && !isDottedIPv4(request.ListenAddr)) {
    return Status::InvalidArgument("listen_addr must be a dotted IPv4 address such as 192.168.1.20");
  }
  return Status::OK();
}

Pairing::Pairing(VelmoExt& ecr, Store& store, SaleLock& saleLock, Clock& clock, PairingSettings settings)
    : ecr_(ecr), store_(store), saleLock_(saleLock), clock_(clock), settings_(std::move(settings)) {}

PairResult Pairing::pair(const PairRequest& request) {
  // The guard must stay in a named variable: as a temporary it would release the lock at the end
  // of this statement.
  auto sale = saleLock_.hold();
  PairResult result = connectAndStore(request);
  // Logging here covers every early return of connectAndStore, which therefore does not log its
  // own failures.
  if (!result.Success) {
    logFailed("[PAIR]", "", result.Failure);
  }
  return result;
}

PairResult Pairing::connectAndStore(const PairRequest& request) {
  if (Status loaded = ecr_.Load(); !loaded.ok()) {
    return pairErr(libraryNotLoaded(loaded));
  }

  const std::uint32_t appNo = request.ApplicationNo != 0 ? request.ApplicationNo : settings_.applicationNo;
  const std::string trimmed = trimSpace(request.Serial);
  if (trimmed.empty()) return pairErr(localFailure(kCodeInvalidArg, "serial required"));

  const std::string addr =
      listenAddressOrDetect(!request.ListenAddr.empty() ? request.ListenAddr : settings_.listenAddr);
  const std::int64_t ecrPort = request.ListenPort <= 0 ? settings_.listenPort : request.ListenPort;

  // The detail is read right after each failed attempt; a hint is logged
  // each time it changes.
  std::int32_t lastDetail = -1;
  // Runs after failed attempts and keeps the newest detail for the error text below. Details 5, 5,
  // 7, 5 log three hints, because only a repeat of the previous one is silent.
  auto noteFailure = [&](VelmoExtError failed) {
    const std::int32_t detail = ecr_.lastErrorDetail();
    if (detail != lastDetail) {
      logf("[PAIR] ECR did not dial in: %s detail=%d %s (appNo=%u serial=%s addr=%s:%lld) — set LISTEN_ADDR to the "
           "IP the ECR dials (Uygulama Eşle entry), make sure this exe is allowed inbound in Windows Firewall, and "
           "that the device's app no + IP + port match",
           to_string(failed).c_str(), detail, detailName(detail).c_str(), appNo, clientText(trimmed).c_str(),
           clientText(addr).c_str(), static_cast<long long>(ecrPort));
    }
    lastDetail = detail;
  };
  const ConnectTarget target{appNo, trimmed, addr, ecrPort};
  const ConnectOutcome outcome =
      connectWithRetry(ecr_, clock_, target, kPairDeadline, timeouts::kPairInitializeMs, noteFailure);
  // Uses the detail noted during the attempts; it is still -1 when noteFailure never ran.
  const std::string detailText = std::to_string(lastDetail) + " " + detailName(lastDetail);
  // This test has to come before the next one, which takes any remaining error as a register that
  // did not dial in. Errors other than connection errors get their code and retryable flag from
  // classify.
  if (outcome.result != VelmoNoError && !isConnectionError(outcome.result)) {
    Classification classified = classify(outcome.result);
    return pairErr({classified.code, outcome.result, classified.retryable,
                    "initialize failed: " + to_string(outcome.result) + " (detail=" + detailText + ")",
                    to_string(outcome.result)});
  }
  if (outcome.result != VelmoNoError) {
    return pairErr({kCodeTimeout, outcome.result, true, shop_messages::registerDidNotDialIn(detailText),
                    to_string(outcome.result)});
  }

  ActiveDeviceResult device = ecr_.ActiveDevice();
  EcrPair record;
  // The serial reported by the device wins over the typed one, so the stored serial can differ
  // from the request.
  record.SerialNumber = device.serial.empty() ? trimmed : device.serial;
  record.ListenAddr = addr;
  // A requested port that passed checkPairRequest fits here without loss.
  record.ListenPort = static_cast<std::int32_t>(ecrPort);
  record.Paired = true;
  record.ApplicationNo = appNo;
  // Read before saving, because sections() later answers from this stored copy and does not ask
  // the register.
  record.Sections = fetchSections();
  // Success is reported only once the record is saved.
  if (Status saved = store_.SavePair(record); !saved.ok()) {
    return pairErr(localFailure(kCodeGeneral, "failed to persist pairing: " + saved.message()));
  }

  logf("[PAIR] connected serial=%s addr=%s:%d sections=%d", clientText(record.SerialNumber).c_str(),
       clientText(record.ListenAddr).c_str(), record.ListenPort, static_cast<int>(record.Sections.size()));
  PairResult result;
  result.Success = true;
  result.SerialNumber = record.SerialNumber;
  result.Sections = record.Sections;
  return result;
}

// A section that cannot be read is skipped and does not fail the pairing. If only 1, 2 and 5
// answer, three rows come back, so use row.Section and not the position in the list.
std::vector<SectionRow> Pairing::fetchSections() {
  std::vector<SectionRow> rows;
  for (std::uint8_t number = kFirstSection; number <= kLastSection; ++number) {
    VelmoEcrSaleItem item{};
    item.Section = number;
    if (ecr_.SectionData(item) != VelmoNoError) continue;
    SectionRow row;
    row.Section = number;
    // strnlen stops at the end of the array, so a name that fills it without a terminator is still
    // read within bounds.
    row.Name.assign(item.Name, strnlen(item.Name, sizeof item.Name));
    // Integer division drops the remainder: 1800 gives 18, and so does 1850.
    row.Rate = static_cast<std::int32_t>(item.Multiplier / 100);
    rows.push_back(std::move(row));
  }
  return rows;
}

PairResult Pairing::unpair() {
  auto sale = saleLock_.hold();
  // Comes before the delete, so it has run even when the record cannot be removed.
  ecr_.CloseAll();
  // A record left in the file would connect the old register again at the
  // next start: the client must know it is still there.
  if (Status deleted = store_.DeletePair(); !deleted.ok()) {
    PairResult failed = pairErr(localFailure(kCodeGeneral, "failed to delete pairing: " + deleted.message()));
    logFailed("[UNPAIR]", "", failed.Failure);
    return failed;
  }
  logf("[UNPAIR] pairing cleared");
  PairResult cleared;
  cleared.Success = true;
  return cleared;
}

// With no stored record a default EcrPair stands in, so the caller gets a status and not an error.
// The values are positional and must follow the field order of PairStatus.
PairStatus Pairing::pairStatus() {
  const EcrPair pairing = storedRecord(store_).value_or(EcrPair{});
  return {pairing.ApplicationNo, ecr_.Loaded(), pairing.Paired, pairing.SerialNumber};
}

std::optional<EcrPair> Pairing::stored() { return storedRecord(store_); }

std::optional<EcrPair> Pairing::paired() { return pairedRecord(store_); }

// Uses the stored record whatever its paired flag; no record gives an empty list.
std::vector<SectionRow> Pairing::sections() {
  std::optional<EcrPair> record = storedRecord(store_);
  if (!record) return {};
  return record->Sections;
}

}  // namespace velmo
