/*
 * Turns finished driver calls into the last-known contact and paper state, kept together behind
 * one lock.
 */
#include "ecr/register_reach.h"

namespace velmo {
namespace {

std::optional<bool> paperTold(const DriverCallEnd& call) {
  if (!call.result) return std::nullopt;
  if (isNoPaper(*call.result)) return false;
  // Success proves paper only for a paper check or a procedure that prints on success.
  const bool printed = procedureRow(call.proc).prints == Prints::onSuccess;
  if (*call.result == VelmoNoError && (call.proc == Proc::checkPaper || printed)) return true;
  return std::nullopt;
}

}  // namespace

void RegisterReach::note(const DriverCallEnd& call, Clock::time_point endedAt) {
  const RegisterContact contact = contactOf(call);
  const std::optional<bool> paper = paperTold(call);
  if (contact == RegisterContact::Unknown && !paper) return;
  std::lock_guard lock(mu_);
  if (paper) seen_.paperPresent = paper;
  // A call that tells only about paper leaves reachable, checkedAt and lastContact as they were.
  if (contact == RegisterContact::Unknown) return;
  seen_.reachable = contact == RegisterContact::Reached;
  seen_.checkedAt = endedAt;
  if (contact == RegisterContact::Reached) seen_.lastContact = endedAt;
}

RegisterSeen RegisterReach::seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

}  // namespace velmo
