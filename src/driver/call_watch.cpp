#include "driver/call_watch.h"

namespace velmo {

RegisterContact contactOf(const DriverCallEnd& call) {
  if (!call.result || procedureRow(call.proc).asks == Asks::nothing) return RegisterContact::Unknown;
  // A result the library does not document (a missing procedure's among
  // them) tells nothing sure.
  const ResultCode* row = findResultCode(*call.result);
  return row != nullptr ? row->contact : RegisterContact::Unknown;
}

}  // namespace velmo
