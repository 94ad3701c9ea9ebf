/*
 * Turns the text of a scenario file into a Scenario. parseScenario() parses the JSON and
 * readScenario() starts from the defaults, overwriting what the document names with the help of
 * one reader per nested part. The readers report bad input by throwing, and parseScenario() turns
 * the exception into an error message, so a caller gets a whole scenario or none. latencyFor() is
 * used later, when a call needs its waiting time.
 */
#include "scenario.h"

#include <stdexcept>

namespace velmosim {

namespace {

using nlohmann::json;

template <typename T>
void readInto(const json& doc, const char* key, T& target) {
  // A missing key leaves the target's default alone. A value that can't be converted to T throws.
  auto found = doc.find(key);
  if (found != doc.end()) target = found->get<T>();
}

[[noreturn]] void fail(const std::string& message) { throw std::invalid_argument(message); }

std::map<int, Section> readSections(const json& list) {
  if (!list.is_array()) fail("\"sections\" must be a list");
  // Starts empty, so a list in the file replaces the default sections instead of adding to them.
  // If a number appears twice, the later row wins.
  std::map<int, Section> sections;
  for (const json& row : list) {
    // The number is the one required key of a row; at() throws when it is missing.
    int number = row.at("section").get<int>();
    if (number < 1 || number > 8) fail("section numbers run from 1 to 8");
    Section section;
    readInto(row, "name", section.name);
    readInto(row, "rate", section.rate);
    sections[number] = section;
  }
  return sections;
}

CardOutcome readOutcome(const std::string& text) {
  if (text == "approved") return CardOutcome::Approved;
  if (text == "declined") return CardOutcome::Declined;
  if (text == "cancelled") return CardOutcome::Cancelled;
  fail("card outcome must be approved, declined or cancelled, not \"" + text + "\"");
}

std::map<std::string, std::uint32_t> readLatency(const json& value) {
  // A plain number is shorthand for an object with only "default", so 50 becomes {"default": 50}.
  if (value.is_number()) return {{"default", value.get<std::uint32_t>()}};
  if (!value.is_object()) fail("\"latency_ms\" must be a number or an object");
  std::map<std::string, std::uint32_t> latency;
  for (const auto& [proc, ms] : value.items()) latency[proc] = ms.get<std::uint32_t>();
  return latency;
}

ScriptStep readStep(const json& doc) {
  if (!doc.is_object()) fail("a script step must be an object");
  ScriptStep step;
  readInto(doc, "repeat", step.repeat);
  readInto(doc, "delay_ms", step.delayMs);
  // Presence matters apart from the value: a result of 0 makes the step answer the call, while a
  // missing one may leave the answer to the register.
  if (doc.contains("result")) step.result = doc["result"].get<std::int32_t>();
  if (doc.contains("detail")) step.detail = doc["detail"].get<std::int32_t>();
  if (doc.contains("out")) {
    if (!doc["out"].is_object()) fail("\"out\" must be an object");
    step.out = doc["out"];
  }
  return step;
}

std::map<std::string, std::vector<ScriptStep>> readScript(const json& doc) {
  if (!doc.is_object()) fail("\"script\" must be an object");
  std::map<std::string, std::vector<ScriptStep>> script;
  for (const auto& [proc, steps] : doc.items()) {
    if (!steps.is_array()) fail("the script of " + proc + " must be a list of steps");
    // An empty list is accepted and behaves like no script at all, since the cursor finds no step
    // in it.
    auto& list = script[proc];
    for (const json& step : steps) list.push_back(readStep(step));
  }
  return script;
}

Scenario readScenario(const json& doc) {
  if (!doc.is_object()) fail("a scenario must be a JSON object");
  Scenario scenario;
  readInto(doc, "serial", scenario.serial);
  if (doc.contains("version")) {
    const json& version = doc["version"];
    // An explicit null means the register has no version text, and Simulator::version() then
    // returns a null pointer. Leaving the key out keeps the default text.
    scenario.version = version.is_null() ? std::nullopt : std::optional<std::string>(version.get<std::string>());
  }
  readInto(doc, "dial_in", scenario.dialIn);
  readInto(doc, "dial_in_wait_ms", scenario.dialInWaitMs);
  readInto(doc, "ecr_state", scenario.ecrState);
  readInto(doc, "paper", scenario.paper);
  readInto(doc, "sale_limit", scenario.saleLimit);
  if (doc.contains("sections")) scenario.sections = readSections(doc["sections"]);
  if (doc.contains("card")) {
    const json& card = doc["card"];
    readInto(card, "polls", scenario.cardPolls);
    if (card.contains("outcome")) scenario.cardOutcome = readOutcome(card["outcome"].get<std::string>());
  }
  if (doc.contains("latency_ms")) scenario.latencyMs = readLatency(doc["latency_ms"]);
  if (doc.contains("script")) scenario.script = readScript(doc["script"]);
  return scenario;
}

}  // namespace

std::uint32_t Scenario::latencyFor(const std::string& proc, bool registerFacing) const {
  // An entry under the procedure's own name comes first, even for a local procedure and even when
  // it is 0. With {"default": 50, "version": 5}, "version" waits 5 and other local procedures 0.
  if (auto own = latencyMs.find(proc); own != latencyMs.end()) return own->second;
  if (!registerFacing) return 0;
  auto fallback = latencyMs.find("default");
  return fallback == latencyMs.end() ? 0 : fallback->second;
}

ParsedScenario parseScenario(const std::string& text) {
  // Scenario files are written by hand: comments are welcome in them.
  try {
    // The third argument makes syntax errors throw, so they reach the same handler as wrong types
    // and the messages of fail().
    json doc = json::parse(text, nullptr, true, true);
    return {readScenario(doc), {}};
  } catch (const std::exception& e) {
    return {std::nullopt, e.what()};
  }
}

}  // namespace velmosim
