// The hosted tray's keypad items, clicked in a scripted notification area,
// reach the running program over HTTP and end on the register.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "e2e/register_steps.h"
#include "e2e/sidecar_process.h"
#include "support/manual_clock.h"
#include "support/scripted_tray.h"
#include "tray/hosted_tray.h"
#include "tray/local_api.h"

namespace velmo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::SidecarProcess;

// Reads the whole journal afresh on each call. With exceptions switched off in the parser, a line
// that is not complete JSON, such as one the program is still writing, is skipped and does not
// throw. A journal that does not exist yet gives an empty list.
std::vector<std::string> procsOf(const std::filesystem::path& journal) {
  std::vector<std::string> procs;
  std::ifstream in(journal, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    json parsed = json::parse(line, nullptr, false);
    if (!parsed.is_discarded()) procs.push_back(parsed["proc"].get<std::string>());
  }
  return procs;
}

// Entries before index from are ignored, so with from = 7 a match has to be the eighth entry or
// later. The journal is looked at once before the clock is checked.
bool waitForProc(const std::filesystem::path& journal, std::size_t from, const std::string& proc) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  do {
    std::vector<std::string> procs = procsOf(journal);
    for (std::size_t i = from; i < procs.size(); ++i) {
      if (procs[i] == proc) return true;
    }
    std::this_thread::sleep_for(5ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

TEST(TrayKeypad, LockItemReachesTheRegisterAsAKeypadBlock) {
  SidecarProcess sidecar;
  const std::filesystem::path journal = sidecar.folder() / "journal.jsonl";
  sidecar.start();
  httplib::Client client("127.0.0.1", sidecar.port());
  ASSERT_EQ(testing::pairRegister(client), "");

  testing::ScriptedTray tray;
  testing::ManualClock clock;
  TraySeams seams{tray,
                  clock,
                  "http://localhost:" + std::to_string(sidecar.port()),
                  getWithoutKey,
                  [](const std::string&) { return Status::OK(); },
                  [](int) {},
                  [] { return IconBytes{}; },
                  [] {}};
  HostedTray hosted(seams, [] {}, [] {}, [] { return std::string(); });
  // The tray gets a thread of its own, so that the test can go on clicking while run() is still
  // going.
  std::thread runner([&] { hosted.run(); });
  ASSERT_TRUE(tray.calls.waitFor("ready done"));

  // Unlocked first: the keeper then stops blocking the keypad, so a block
  // afterwards comes from the lock item.
  std::size_t from = procsOf(journal).size();
  ASSERT_TRUE(tray.click(tray.item(3)));  // Kilidi Aç (ECR)
  ASSERT_TRUE(waitForProc(journal, from, "unblock_ecr_keys"));
  // Counted again after the unblock, so that a block journaled earlier cannot satisfy the wait
  // below.
  from = procsOf(journal).size();
  ASSERT_TRUE(tray.click(tray.item(2)));  // Kilitle (ECR)
  EXPECT_TRUE(waitForProc(journal, from, "block_ecr_keys"));
  // The space after the path keeps a longer path that starts the same way from matching.
  EXPECT_TRUE(sidecar.waitForLog("[GET] /api/lock ", 5s)) << sidecar.log();

  // The quit has to come before the join, which waits until run() returns.
  tray.quit();
  runner.join();
}

}  // namespace
}  // namespace velmo
