/*
 * Turns driver results and detail codes into text for messages, and encodes a missing procedure as
 * a result value that can be decoded back to its name. Nothing here keeps state or calls the
 * driver.
 */
#include "driver/result_codes.h"

#include <array>

#include "driver/driver_library.h"
#include "logging/logger.h"

namespace velmo {
namespace {

// Leaves 65536 values up to the 32-bit maximum, so adding a procedure's index cannot overflow
// while indexes stay below that.
constexpr std::int32_t kFirstMissingProcedure = 0x7fff0000;

constexpr std::int32_t kFirstDetail = 512;
constexpr std::array<const char*, 10> kDetails{
    "NotConnectedToDevice", "AddressInUse",   "HostNotFound",      "RemoteHostClosed", "SocketAccess",
    "SocketTimeout",        "SocketResource", "ConnectionRefused", "OtherSocketError", "InvalidHandle",
};

std::size_t missingProcedureIndex(VelmoExtError result) {
  return static_cast<std::size_t>(static_cast<std::int32_t>(result) - kFirstMissingProcedure);
}

}  // namespace

VelmoExtError missingProcedureResult(Proc proc) {
  return static_cast<VelmoExtError>(kFirstMissingProcedure + static_cast<std::int32_t>(proc));
}

bool isMissingProcedure(VelmoExtError result) {
  auto value = static_cast<std::int32_t>(result);
  // The lower bound must be tested first: for results below -65536 the subtraction in
  // missingProcedureIndex would overflow.
  return value >= kFirstMissingProcedure && missingProcedureIndex(result) < kProcCount;
}

std::string to_string(VelmoExtError result) {
  if (const ResultCode* row = findResultCode(result)) return row->name;
  if (isMissingProcedure(result)) {
    return std::string(procedureName(static_cast<Proc>(missingProcedureIndex(result)))) +
           " is missing from the driver library";
  }
  return formatText("VelmoExtError(%d)", static_cast<int>(result));
}

std::string detailName(std::int32_t detail) {
  // The upper bound is exclusive: 521 gives index 9, the last name, and 522 falls through to the
  // number.
  if (detail >= kFirstDetail && detail < kFirstDetail + static_cast<std::int32_t>(kDetails.size())) {
    return kDetails[static_cast<std::size_t>(detail - kFirstDetail)];
  }
  return formatText("detail(%d)", static_cast<int>(detail));
}

std::string resultWithDetail(VelmoExtError result, std::int32_t detail) {
  // Success drops the detail, whatever its value; result 2 with detail 517 gives
  // "VelmoConnectionError detail=SocketTimeout".
  if (result == VelmoNoError) return "OK";
  return to_string(result) + " detail=" + detailName(detail);
}

}  // namespace velmo
