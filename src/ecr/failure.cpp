/*
 * Turns driver results and local errors into the ClientFailure that replies and logs carry. A
 * driver result goes through classify, which finds its table row and maps the row's kind to a
 * client code; failureFromVelmoErrDetail then joins context, result name and detail into the text.
 * Failures without a driver call behind them have errno 0 and are not retryable.
 */
#include "ecr/failure.h"

#include "driver/velmo_ext.h"
#include "ecr/shop_messages.h"
#include "logging/client_text.h"
#include "logging/logger.h"

namespace velmo {
namespace {

// The client code of each kind of driver result.
const char* clientCode(ResultKind kind) {
  // There is no default label, so a compiler that warns about unhandled enum values can point out
  // a new kind.
  switch (kind) {
    case ResultKind::success: return "";
    case ResultKind::notInitialized: return kCodeNotPaired;
    case ResultKind::connection: return kCodeConnection;
    case ResultKind::invalidArgument: return kCodeInvalidArg;
    case ResultKind::invalidState: return kCodeInvalidState;
    case ResultKind::invalidOperation: return kCodeInvalidOperation;
    case ResultKind::noPaper: return kCodeNoPaper;
    case ResultKind::pairing: return kCodePairing;
    case ResultKind::general: return kCodeGeneral;
  }
  return kCodeGeneral;
}

}  // namespace

Classification classify(VelmoExtError result) {
  // Tested before the table lookup, so a missing procedure gets kCodeDll whatever the table holds.
  if (isMissingProcedure(result)) return {kCodeDll, false};
  const ResultCode* row = findResultCode(result);
  if (row == nullptr) return {kCodeGeneral, false};
  return {clientCode(row->kind), row->retryable};
}

ClientFailure localFailure(const std::string& code, const std::string& message) {
  return ClientFailure{code, 0, false, message, message};
}

ClientFailure libraryNotLoaded(const Status& loaded) {
  return ClientFailure{kCodeDll, 0, false, shop_messages::libraryNotLoaded(loaded.message()), loaded.message()};
}

ClientFailure failureFromVelmoErrDetail(VelmoExtError result, std::int32_t detail, const std::string& context) {
  Classification c = classify(result);
  std::string message = context + ": " + to_string(result);
  // The library was never called: the result is not its errno, and a detail
  // read now would belong to an earlier call.
  if (isMissingProcedure(result)) return ClientFailure{c.code, 0, c.retryable, message, message};
  // A detail of 7 appends its number and name in brackets; 0 leaves the text as it is.
  if (detail != 0) message += formatText(" (detail=%d %s)", static_cast<int>(detail), detailName(detail).c_str());
  return ClientFailure{c.code, static_cast<std::int32_t>(result), c.retryable, message, message};
}

ClientFailure failureFromVelmoErr(VelmoExt& ecr, VelmoExtError result, const std::string& context) {
  std::int32_t detail = isMissingProcedure(result) ? 0 : ecr.lastErrorDetail();
  return failureFromVelmoErrDetail(result, detail, context);
}

void logFailed(const char* tag, const std::string& after, const ClientFailure& failure) {
  // Escaping keeps a message that contains line breaks on one log line.
  logf("%s FAILED%s: code=%s errno=%d retryable=%s error=%s", tag, after.c_str(), failure.Code.c_str(),
       static_cast<int>(failure.Errno), failure.Retryable ? "true" : "false", escapeControls(failure.Message).c_str());
}

}  // namespace velmo
