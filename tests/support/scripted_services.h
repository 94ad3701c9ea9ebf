/*
 * Stands in for the Windows service manager, so that code which controls services can be tested
 * without one. A test fills in a Script, passes the object as the ServiceSystem and afterwards
 * reads the public lists and counters. connect gives out a Manager, whose open and create give out
 * a ScriptedService; both refer back to the one system object, which holds the script and the
 * records. The answers come from the script alone: starting, stopping, creating or removing a
 * service does not change what later calls report.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/service_manager.h"

namespace velmo::testing {

// A service control manager that plays a script: whether this user may
// connect, which rights it is refused, what starting and stopping answer and
// the states the service reports, one per query (the last one repeats;
// nothing stands for a failed query). Every call is recorded.
class ScriptedServiceSystem final : public platform::ServiceSystem {
 public:
  struct Script {
    bool connectRefused = false;
    unsigned refusedRights = 0;  // an open asking for any of these fails
    std::uint32_t startError = 0;
    std::uint32_t stopError = 0;
    // Needs at least one entry, because the last one is looked up by size() - 1.
    std::vector<std::optional<platform::ServiceRunState>> states = {platform::ServiceRunState::kStopped};
    bool installed = true;  // false: every open finds no such service
    std::uint32_t reconfigureError = 0;
    std::uint32_t describeError = 0;
    bool createRefused = false;
  };

  explicit ScriptedServiceSystem(Script script) : script_(std::move(script)) {}

  Result<std::unique_ptr<platform::ServiceManager>> connect(platform::ManagerAccess access) override {
    // Noted before the refusal, so refused attempts are listed too.
    accesses.push_back(access);
    if (script_.connectRefused) return Status::Unavailable("OpenSCManager: Access is denied.");
    // The manager keeps a reference to this object, which must therefore outlive it and the
    // services it opens.
    return std::unique_ptr<platform::ServiceManager>(std::make_unique<Manager>(*this));
  }

  std::vector<platform::ManagerAccess> accesses;
  std::vector<std::string> openedNames;
  std::vector<unsigned> openedRights;
  // Also the position in the script's states, so one sequence runs on across all services opened
  // from this object.
  int queries = 0;
  int starts = 0;
  int stops = 0;
  int removes = 0;
  int reconfigures = 0;
  int creates = 0;

 private:
  class ScriptedService final : public platform::Service {
   public:
    explicit ScriptedService(ScriptedServiceSystem& system) : system_(system) {}
    Result<platform::ServiceRunState> queryState() override { return system_.nextState(); }
    Status start() override {
      // Counted before the answer is chosen, so a start that fails counts as well.
      ++system_.starts;
      return errorOf(system_.script_.startError);
    }
    Status sendStop() override {
      ++system_.stops;
      return errorOf(system_.script_.stopError);
    }
    Status remove() override {
      ++system_.removes;
      return Status::OK();
    }
    Status reconfigure(const platform::ServiceConfig&) override {
      ++system_.reconfigures;
      return errorOf(system_.script_.reconfigureError);
    }
    Status setDescription(const std::string&) override { return errorOf(system_.script_.describeError); }
    Status setRecovery(const std::vector<platform::RestartAfter>&, std::chrono::seconds) override {
      return Status::OK();
    }
    Status setPreshutdownTimeout(std::chrono::milliseconds) override { return Status::OK(); }

   private:
    // Windows' failure with that number; none for 0.
    static Status errorOf(std::uint32_t code) {
      // A code of 5 gives the text "error 5" and also carries 5 as the system code, for callers
      // that decide by number.
      if (code == 0) return Status::OK();
      return Status::Unavailable("error " + std::to_string(code)).withSystemCode(code);
    }
    ScriptedServiceSystem& system_;
  };

  class Manager final : public platform::ServiceManager {
   public:
    explicit Manager(ScriptedServiceSystem& system) : system_(system) {}
    Result<std::unique_ptr<platform::Service>> open(const std::string& name, unsigned rights) override {
      system_.openedNames.push_back(name);
      system_.openedRights.push_back(rights);
      // Checked before the rights, so a missing service is reported as not found even when the
      // rights would be refused too.
      if (!system_.script_.installed) return Status::NotFound("OpenService: The specified service does not exist.");
      // One shared bit is enough: with 0x30 refused, asking for 0x11 fails because 0x10 is in
      // both. The default of 0 refuses nothing.
      if ((rights & system_.script_.refusedRights) != 0) return Status::Unavailable("OpenService: Access is denied.");
      return std::unique_ptr<platform::Service>(std::make_unique<ScriptedService>(system_));
    }
    Result<std::unique_ptr<platform::Service>> create(const platform::ServiceConfig&) override {
      ++system_.creates;
      if (system_.script_.createRefused) return Status::IOError("CreateService: refused");
      return std::unique_ptr<platform::Service>(std::make_unique<ScriptedService>(system_));
    }

   private:
    ScriptedServiceSystem& system_;
  };

  Result<platform::ServiceRunState> nextState() {
    // With three states the queries read positions 0, 1 and 2, and every later one stays at 2.
    const size_t at = std::min<size_t>(static_cast<size_t>(queries), script_.states.size() - 1);
    ++queries;
    // An empty entry fails this query only; the count has already moved on, so the next query
    // reads the entry after it, if there is one.
    if (!script_.states[at]) return Status::Unavailable("QueryServiceStatusEx: The handle is invalid.");
    return *script_.states[at];
  }

  Script script_;
};

}  // namespace velmo::testing
