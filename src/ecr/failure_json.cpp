/*
 * Appends a failure's set fields to a JSON reply; ordered_json keeps insertion order, so the
 * moment putMessage runs decides where the error key stands.
 */
#include "ecr/failure_json.h"

namespace velmo {

void putFailure(nlohmann::ordered_json& out, const ClientFailure& failure, FailureKeys keys) {
  const auto putMessage = [&] {
    if (!failure.Message.empty()) out["error"] = failure.Message;
  };
  if (keys.messageFirst) putMessage();
  if (!failure.Code.empty()) out["code"] = failure.Code;
  if (failure.Errno != 0) out["errno"] = failure.Errno;
  if (failure.Retryable) out["retryable"] = true;
  if (!keys.messageFirst) putMessage();
  if (keys.withRaw && !failure.Raw.empty()) out["raw"] = failure.Raw;
}

}  // namespace velmo
