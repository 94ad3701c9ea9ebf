#pragma once

// The scenario: what the virtual register is like and which calls answer
// from a script. Every key of the file is optional; unknown keys are ignored
// so scenario files may carry notes of their own.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmosim {

struct Section {
  std::string name;
  std::uint32_t rate = 0;  // hundredths of a percent
};

enum class CardOutcome { Approved, Declined, Cancelled };

struct ScriptStep {
  std::uint32_t repeat = 1;
  std::optional<std::int32_t> result;
  std::optional<std::int32_t> detail;
  std::optional<nlohmann::json> out;
  std::uint32_t delayMs = 0;

  // A step with neither a result nor outputs lets the register answer.
  bool answersItself() const { return result.has_value() || out.has_value(); }
};

struct Scenario {
  std::string serial = "VLM000000001";
  std::optional<std::string> version = std::string("VelmoExt Simulator");
  bool dialIn = true;
  std::uint32_t dialInWaitMs = 0;
  std::int32_t ecrState = 1;
  bool paper = true;
  std::map<int, Section> sections = {{1, {"GIDA", 100}}, {2, {"GENEL", 2000}}, {3, {"KITAP", 1000}}};
  std::uint32_t cardPolls = 2;
  CardOutcome cardOutcome = CardOutcome::Approved;
  std::uint64_t saleLimit = 100000000;  // kuruş
  std::map<std::string, std::uint32_t> latencyMs;  // by procedure name, "default" for the rest
  std::map<std::string, std::vector<ScriptStep>> script;

  std::uint32_t latencyFor(const std::string& proc, bool registerFacing) const;
};

struct ParsedScenario {
  std::optional<Scenario> scenario;
  std::string error;  // the parser's message when scenario is none
};

ParsedScenario parseScenario(const std::string& text);

}  // namespace velmosim
