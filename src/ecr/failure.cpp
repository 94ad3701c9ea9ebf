#include "ecr/failure.h"

#include <array>

#include "driver/velmo_ext.h"
#include "logging/logger.h"

namespace velmo {
namespace {

struct ClientClass {
  const char* code;
  bool retryable;
};

// Indexed by result value.
constexpr std::array<ClientClass, 18> kClassification{{
    {"", false},
    {kCodeNotPaired, false},
    {kCodeConnection, true},
    {kCodeInvalidArg, false},
    {kCodeInvalidArg, false},
    {kCodeInvalidArg, false},
    {kCodeInvalidState, true},
    {kCodeInvalidState, true},
    {kCodeInvalidOperation, false},
    {kCodeNoPaper, true},
    {kCodePairing, false},
    {kCodePairing, false},
    {kCodePairing, false},
    {kCodePairing, false},
    {kCodeNoPaper, true},
    {kCodeGeneral, true},
    {kCodeInvalidArg, false},
    {kCodeConnection, true},
}};

}  // namespace

Classification classify(VelmoExtError result) {
  if (isMissingProcedure(result)) return {kCodeDll, false};
  auto value = static_cast<std::int32_t>(result);
  if (value < 0 || value >= static_cast<std::int32_t>(kClassification.size())) return {kCodeGeneral, false};
  const ClientClass& found = kClassification[static_cast<std::size_t>(value)];
  return {found.code, found.retryable};
}

ClientFailure newErr(const std::string& code, const std::string& message) {
  return ClientFailure{code, 0, false, message, message};
}

ClientFailure libraryNotLoaded(const Status& loaded) {
  return ClientFailure{kCodeDll, 0, false, "velmoext.dll yüklenemedi: " + loaded.message(), loaded.message()};
}

ClientFailure failureFromVelmoErrDetail(VelmoExtError result, std::int32_t detail, const std::string& context) {
  Classification c = classify(result);
  std::string message = context + ": " + to_string(result);
  // The library was never called: the result is not its errno, and a detail
  // read now would belong to an earlier call.
  if (isMissingProcedure(result)) return ClientFailure{c.code, 0, c.retryable, message, message};
  if (detail != 0) message += formatText(" (detail=%d %s)", static_cast<int>(detail), detailName(detail).c_str());
  return ClientFailure{c.code, static_cast<std::int32_t>(result), c.retryable, message, message};
}

ClientFailure failureFromVelmoErr(VelmoExt& ecr, VelmoExtError result, const std::string& context) {
  std::int32_t detail = isMissingProcedure(result) ? 0 : ecr.lastErrorDetail();
  return failureFromVelmoErrDetail(result, detail, context);
}

}  // namespace velmo
