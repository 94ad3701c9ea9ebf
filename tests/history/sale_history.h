#pragma once

// One recorded history: the sales the clients sent, the answer each one
// finally got, and what the register kept when the history ended.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmo::history {

struct SentSale {
  std::string id;                      // also the prefix of its item names
  std::vector<std::string> itemNames;  // unique to this sale, so its receipt can be found
  std::int64_t totalKurus = 0;
  std::optional<std::string> key;      // Idempotency-Key; none for a keyless sale
  std::string body;
};

struct FinalAnswer {
  enum class Kind {
    Receipt,   // 200
    Failure,   // a failure the client takes as final
    Unclear,   // the sidecar's explicit "cannot tell" failure
    Unknown,   // no final answer: connection lost, or retries ran out of time
  };
  Kind kind = Kind::Unknown;
  int status = 0;  // 0: no reply
  bool replayed = false;
  std::string body;  // the reply's body, or what went wrong when there was none
};

struct SaleRecord {
  SentSale sale;
  FinalAnswer answer;
  int attempts = 0;
};

struct RecordedHistory {
  std::uint64_t seed = 0;
  std::vector<SaleRecord> sales;
  std::string printout;     // the simulator's printout file
  std::string stateFile;    // the simulator's state file (JSON text)
  int kills = 0;
  std::string sidecarLog;   // kept beside a failing history's printout
};

const char* kindName(FinalAnswer::Kind kind);

// The sidecar's "cannot tell" failure: a 502 VZ4_INVALID_STATE whose raw text
// is "sale outcome unclear". After it the sale's receipt may exist or not.
bool isUnclearFailure(int status, const std::string& body);

}  // namespace velmo::history
