/*
 * Runs each call under one mutex: prepare() brings scenario and stored state up to date and waits,
 * a script step or the register answers, and finish() saves, prints and journals. run() then hands
 * the state changes to the callback. The error detail outlives the call, so that errorDetail() can
 * report it afterwards.
 */
#include "simulator.h"

#include <chrono>
#include <thread>

#include "printout.h"
#include "sim_os.h"

namespace velmosim {

namespace {

constexpr std::int32_t kInvalidOperation = 8;

std::optional<std::filesystem::path> journalFile() { return os::envPath("VELMOSIM_JOURNAL"); }

void sleepMs(std::uint32_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

Simulator& Simulator::instance() {
  // Never destroyed: the sidecar may still call in while the process ends.
  static Simulator* simulator = new Simulator();
  return *simulator;
}

const ScriptStep* Simulator::prepare(const std::string& proc, bool registerFacing) {
  std::optional<std::filesystem::path> scenarioFile = os::envPath("VELMOSIM_SCENARIO");
  ScenarioSource::Refresh refresh = scenario_.refresh(scenarioFile);
  // An unusable file is only journalled; the call goes on with the scenario that was in force.
  if (refresh.error) {
    nlohmann::ordered_json args = {{"path", scenarioFile ? pathText(*scenarioFile) : std::string()},
                                   {"message", *refresh.error}};
    journal_.append(journalFile(), "scenario_error", args, 0, lastDetail_);
  }
  if (refresh.replaced) {
    // Positions in the old script mean nothing in the new one, so this must happen before the
    // cursor picks a step below.
    cursor_.restart();
    register_.scenarioReplaced();
  }
  register_.useScenario(scenario_.current());
  if (auto kept = store_.follow(os::envPath("VELMOSIM_STATE"), register_.memory())) {
    register_.restore(kept->memory);
    // A printout was still owed when this state was saved. It is finished first, and saving
    // without it keeps it from being owed again.
    if (kept->owedPrint) {
      finishOwedPrint(os::envPath("VELMOSIM_PRINTOUT"), *kept->owedPrint);
      store_.save(register_.memory());
    }
  }

  const ScriptStep* step = cursor_.next(scenario_.current(), proc);
  sleepMs(scenario_.current().latencyFor(proc, registerFacing));
  if (step != nullptr) sleepMs(step->delayMs);
  return step;
}

void Simulator::finish(const Call& call, const nlohmann::ordered_json& result) {
  std::optional<std::filesystem::path> printout = os::envPath("VELMOSIM_PRINTOUT");
  std::vector<std::string> printed = register_.takePrinted();
  if (!printed.empty()) {
    OwedPrint owed = owedPrint(printout, printed);
    // The owed print is saved along with the memory before the printout is written, so a process
    // that dies in between leaves a record for prepare() to complete. The save after it clears the
    // debt.
    store_.save(register_.memory(), owed);
    finishOwedPrint(printout, owed);
  }
  store_.save(register_.memory());
  journal_.append(journalFile(), call.proc, call.args, result, lastDetail_);
}

// The callback runs outside the lock, so it may call the library itself.
void Simulator::notify(std::unique_lock<std::mutex>& lock) {
  // Changes and callback are taken while the lock is still held, since another thread may alter
  // the register once it is released. The lock stays released on return.
  std::vector<StatePair> changes = register_.takeStateChanges();
  StateCallback callback = register_.callback();
  lock.unlock();
  if (callback == nullptr) return;
  for (const StatePair& change : changes) callback(change.ecrState, change.saleState);
}

std::int32_t Simulator::run(const Call& call, const std::function<Answer(VirtualRegister&)>& answer) {
  std::unique_lock lock(mu_);
  Answer outcome;
  try {
    const ScriptStep* step = prepare(call.proc, call.registerFacing);
    if (step != nullptr && step->answersItself()) {
      // A step with outputs but no result counts as success, result 0.
      if (step->out) call.outputs.apply(*step->out);
      outcome.result = step->result.value_or(0);
      // Success without a scripted detail keeps the detail of the last failure. A scripted failure
      // without one sets it to 0.
      if (outcome.result != 0 || step->detail) lastDetail_ = step->detail.value_or(0);
    } else {
      outcome = answer(register_);
      if (outcome.result != 0) lastDetail_ = outcome.detail;
    }
  } catch (const std::exception&) {
    // Covers failures while preparing as well as while answering; the call is still journalled and
    // its state changes still reported.
    outcome = {kInvalidOperation, 0};
    lastDetail_ = 0;
  }
  finish(call, outcome.result);
  notify(lock);
  return outcome.result;
}

const char* Simulator::version() {
  std::unique_lock lock(mu_);
  prepare("version", false);
  const std::optional<std::string>& text = scenario_.current().version;
  // Elements of a set stay where they are when others are added, so a pointer given out earlier
  // survives a change of scenario.
  const char* address = text ? versions_.insert(*text).first->c_str() : nullptr;
  Call call{"version", nlohmann::ordered_json::object(), false, {}};
  finish(call, text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr));
  return address;
}

std::int32_t Simulator::errorDetail() {
  std::unique_lock lock(mu_);
  const ScriptStep* step = prepare("error_detail", false);
  // The scripted value comes from the step's result, not its detail, and lastDetail_ is left
  // untouched.
  std::int32_t result = step != nullptr && step->answersItself() ? step->result.value_or(0) : lastDetail_;
  Call call{"error_detail", nlohmann::ordered_json::object(), false, {}};
  finish(call, result);
  return result;
}

void Simulator::reset() {
  std::unique_lock lock(mu_);
  scenario_.forget();
  cursor_.restart();
  journal_.restart();
  store_.forget();
  // versions_ is deliberately absent from this list, because callers may still hold pointers into
  // it.
  register_ = VirtualRegister{};
  lastDetail_ = 0;
}

}  // namespace velmosim
