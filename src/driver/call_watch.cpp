#include "driver/call_watch.h"

#include <array>
#include <cstdint>

namespace velmo {
namespace {

using C = RegisterContact;

// Indexed by result value. Not initialised (1) means no link was ever set
// up; the argument checks (3, 4, 16) are the library's own, made before it
// sends anything.
constexpr std::array<RegisterContact, 18> kContact{{
    C::Reached, C::Lost,    C::Lost,    C::Unknown, C::Unknown, C::Reached, C::Reached, C::Reached, C::Reached,
    C::Reached, C::Reached, C::Reached, C::Reached, C::Reached, C::Reached, C::Reached, C::Unknown, C::Lost,
}};
static_assert(kContact.size() == VelmoTsmConnectionError + 1, "a contact for every named result");

// The callback is kept by the library; its answer says nothing of the link.
bool asksRegister(Proc proc) { return proc != Proc::setStateCb; }

}  // namespace

RegisterContact contactOf(const DriverCallEnd& call) {
  if (!call.result || !asksRegister(call.proc) || isMissingProcedure(*call.result)) return C::Unknown;
  auto value = static_cast<std::int32_t>(*call.result);
  // A result the library does not document tells nothing sure.
  if (value < 0 || value >= static_cast<std::int32_t>(kContact.size())) return C::Unknown;
  return kContact[static_cast<std::size_t>(value)];
}

}  // namespace velmo
