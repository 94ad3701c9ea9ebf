// Runs sale histories against the real program and checks each one:
//   velmo_history [--seed N] [--seconds S] [--histories K | --minutes M] [--keep all]
// Histories use the seeds N, N+1, ...; a history with violations (every
// history with --keep all) leaves its printout, answers and program log in
// ./velmo-history-<seed>/.
// Exit status: 0 all histories clean, 1 a violation, 2 a history could not run.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "history/history_check.h"
#include "history/history_run.h"

namespace {

using namespace velmo::history;
using Clock = std::chrono::steady_clock;

struct Options {
  // Drawn afresh for each run unless --seed replaces it; main prints it first, so a random run can
  // be repeated.
  std::uint64_t seed = std::random_device{}();
  std::chrono::seconds historyLength{45};
  int histories = 1;
  std::optional<std::chrono::minutes> runFor;  // histories back to back until then
  bool keepAll = false;                        // keep every history's files, not only failing ones
};

// Reads the arguments as name and value pairs, a later pair overriding an earlier one. An unknown
// name gives nullopt, which main answers with the usage text.
std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--seed") {
      options.seed = std::strtoull(value, nullptr, 10);
    } else if (name == "--seconds") {
      options.historyLength = std::chrono::seconds(std::atoi(value));
    } else if (name == "--histories") {
      options.histories = std::atoi(value);
    } else if (name == "--keep") {
      options.keepAll = std::string(value) == "all";
    } else if (name == "--minutes") {
      options.runFor = std::chrono::minutes(std::atoi(value));
    } else {
      return std::nullopt;
    }
  }
  // The program name plus complete pairs makes argc odd. With "--seed" alone argc is 2: the loop
  // never looks at it, and this test rejects it.
  if (argc % 2 == 0) return std::nullopt;
  return options;
}

// A keyless sale is written with an empty key, so each entry has the same fields.
nlohmann::json answersOf(const RecordedHistory& history) {
  nlohmann::json list = nlohmann::json::array();
  for (const SaleRecord& record : history.sales) {
    list.push_back({{"sale", record.sale.id},
                    {"key", record.sale.key.value_or("")},
                    {"body", record.sale.body},
                    {"attempts", record.attempts},
                    {"answer", kindName(record.answer.kind)},
                    {"status", record.answer.status},
                    {"replayed", record.answer.replayed},
                    {"reply", record.answer.body}});
  }
  return list;
}

// The folder is relative to the working directory and named by seed alone, so running a seed again
// there overwrites its earlier files.
void keepForInspection(const RecordedHistory& history) {
  const std::filesystem::path folder = "velmo-history-" + std::to_string(history.seed);
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "printout.txt", std::ios::binary) << history.printout;
  std::ofstream(folder / "sim-state.json", std::ios::binary) << history.stateFile;
  std::ofstream(folder / "velmo-zel4-sidecar.log", std::ios::binary) << history.sidecarLog;
  std::ofstream(folder / "answers.json", std::ios::binary) << answersOf(history).dump(1);
  std::cout << "  kept in " << std::filesystem::absolute(folder).string() << "\n";
}

struct Totals {
  int histories = 0;
  std::size_t sales = 0;
  int kills = 0;
  std::size_t violations = 0;
};

// Totals change only after the history has run and been checked. An exception from runHistory
// passes straight to main and leaves them as they were.
void runOne(std::uint64_t seed, const Options& options, Totals& totals) {
  const auto began = Clock::now();
  RecordedHistory history = runHistory({seed, options.historyLength});
  const std::vector<Violation> violations = checkHistory(history);
  // Covers startup, settling and checking as well as selling, so it can exceed the requested
  // length. Fractions of a second are dropped.
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began);
  std::cout << "history seed=" << seed << " seconds=" << took.count() << " sales=" << history.sales.size()
            << " kills=" << history.kills << " violations=" << violations.size() << std::endl;
  for (const Violation& v : violations) std::cout << describe(v, seed);
  if (!violations.empty() || options.keepAll) keepForInspection(history);
  std::cout.flush();
  totals.histories += 1;
  totals.sales += history.sales.size();
  totals.kills += history.kills;
  totals.violations += violations.size();
}

bool moreToRun(const Options& options, const Totals& totals, Clock::time_point began) {
  // A time limit takes precedence over the history count. Another history starts only if its
  // selling time still fits: with 2 minutes and 45 s histories, one starts at 70 s (115 < 120) but
  // not at 80 s (125). Settling is not counted, so the last one may overrun. The first history
  // runs however short the limit is.
  if (options.runFor) return Clock::now() - began + options.historyLength < *options.runFor || totals.histories == 0;
  return totals.histories < options.histories;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options = parseOptions(argc, argv);
  if (!options) {
    std::cerr << "usage: velmo_history [--seed N] [--seconds S] [--histories K | --minutes M] [--keep all]\n";
    return 2;
  }
  std::cout << "first seed=" << options->seed << std::endl;
  Totals totals;
  const auto began = Clock::now();
  try {
    for (std::uint64_t seed = options->seed; moreToRun(*options, totals, began); ++seed) runOne(seed, *options, totals);
  } catch (const std::exception& e) {
    // Ends the whole run with status 2, even if earlier histories had violations, and the totals
    // line is not printed.
    std::cout << "history could not run: " << e.what() << std::endl;
    return 2;
  }
  std::cout << "total histories=" << totals.histories << " sales=" << totals.sales << " kills=" << totals.kills
            << " violations=" << totals.violations << std::endl;
  return totals.violations == 0 ? 0 : 1;
}
