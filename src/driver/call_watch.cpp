#include "driver/call_watch.h"

namespace velmo {
namespace {

// The callback is kept by the library; its answer says nothing of the link.
bool asksRegister(Proc proc) { return proc != Proc::setStateCb; }

}  // namespace

RegisterContact contactOf(const DriverCallEnd& call) {
  if (!call.result || !asksRegister(call.proc)) return RegisterContact::Unknown;
  // A result the library does not document (a missing procedure's among
  // them) tells nothing sure.
  const ResultCode* row = findResultCode(*call.result);
  return row != nullptr ? row->contact : RegisterContact::Unknown;
}

}  // namespace velmo
