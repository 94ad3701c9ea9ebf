/*
 * Runs the real program as a child process and judges it from outside, by its HTTP answers, its
 * log lines, its exit code and the files it leaves. Each test prepares the environment, the .env
 * file or the library first and then starts the program, since these settings are read at
 * start-up. Tests of a running program send requests with a client on its port, and many then stop
 * it and count log lines. Tests of a refused start use runToExit instead and expect exit code 1.
 * Exact counts matter throughout: 1 shows that a line was logged and not repeated, 0 that a step
 * was never reached.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "e2e/sidecar_process.h"
#include "support/project_version.h"

namespace velmo::testing {
namespace {

using nlohmann::json;

// An empty key still sends the header, as "Bearer " with nothing after it, which is how a test can
// offer an empty key to a program that has none configured.
httplib::Headers withKey(const std::string& key = "test-key") { return {{"Authorization", "Bearer " + key}}; }

// Counts lines, not occurrences: a line holding the fragment twice adds 1.
size_t countContaining(const std::vector<std::string>& lines, const std::string& fragment) {
  size_t n = 0;
  for (const auto& l : lines) n += l.find(fragment) != std::string::npos;
  return n;
}

// Ends just before the port, so a test can append the expected number or look for the line
// whatever the port.
const std::string kStartingLine = std::string("Velmo ZEL4 Sidecar v") + kProjectVersion + " starting on :";
const std::string kBanner = std::string("=== Velmo ZEL4 Sidecar v") + kProjectVersion + " ===";

TEST(Serving, StartUpLinesAndTheRequestPipeline) {
  SidecarProcess sidecar;
  sidecar.start();
  httplib::Client client("127.0.0.1", sidecar.port());

  auto unauthorized = client.Get("/api/health");
  ASSERT_TRUE(unauthorized);
  EXPECT_EQ(unauthorized->status, 401);
  EXPECT_EQ(unauthorized->body, "{\"error\":\"unauthorized\"}\n");
  EXPECT_EQ(unauthorized->get_header_value("Content-Type"), "application/json");

  auto wrongMethod = client.Post("/api/health", withKey(), "", "application/json");
  EXPECT_EQ(wrongMethod->status, 405);
  EXPECT_EQ(wrongMethod->body, "{\"error\":\"method not allowed\"}\n");
  EXPECT_FALSE(wrongMethod->has_header("Allow"));
  EXPECT_EQ(client.Post("/api/health", "", "application/json")->status, 401);  // key before method

  // A trailing slash or different letter case makes another path: routes match exactly.
  for (const char* path : {"/nope", "/api/health/", "/API/HEALTH"}) {
    auto missing = client.Get(path, withKey());
    EXPECT_EQ(missing->status, 404) << path;
    EXPECT_EQ(missing->body, "404 page not found\n") << path;
  }

  auto health = client.Get("/api/health", withKey());
  ASSERT_EQ(health->status, 200);
  auto body = json::parse(health->body);
  EXPECT_EQ(body["status"], "ok");
  EXPECT_EQ(body["dll_loaded"], true);
  EXPECT_EQ(body["paired"], false);

  // The log is read after the stop, when the requests above have been answered and nothing more is
  // being written.
  sidecar.stop();
  auto lines = sidecar.logMessages();
  std::string log = sidecar.log();
  // Searches the raw log because the pattern begins with the date and time, which the separate
  // messages come without.
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} === Velmo ZEL4 Sidecar v)" +
                                              testing::projectVersionPattern() + " === log: ")));
  EXPECT_EQ(countContaining(lines, kStartingLine + std::to_string(sidecar.port())), 1u);
  EXPECT_EQ(countContaining(lines, "DB path: " + (sidecar.folder() / "data" / "sidecar.db").string()), 1u);
  EXPECT_EQ(countContaining(lines, "ECR listener: 127.0.0.1:59000 (applicationNo=1)"), 1u);
  EXPECT_EQ(countContaining(lines, "NOTE: LISTEN_ADDR not set"), 0u);
  EXPECT_EQ(countContaining(lines, "[DLL] loaded from "), 1u);

  // The units are alternatives rather than a character class because µ takes more than one byte in
  // UTF-8. Only the first request fits: the later GET of this path was answered with 200.
  std::regex requestLine(R"(^\[GET\] /api/health 127\.0\.0\.1:\d+ 401 [0-9.]+(ns|µs|ms|s)$)");
  size_t matched = 0;
  for (const auto& l : lines) matched += std::regex_match(l, requestLine);
  EXPECT_EQ(matched, 1u);
  // The two POSTs are the one with the key, answered with 405, and the one without, answered with
  // 401.
  EXPECT_EQ(countContaining(lines, "[POST] /api/health "), 2u);
  EXPECT_EQ(countContaining(lines, "[GET] /nope 127.0.0.1:"), 1u);
  EXPECT_EQ(countContaining(lines, " 404 "), 3u);
}

TEST(Serving, NoKeyConfiguredRefusesKeyedRoutesButServesTheLocalOnes) {
  SidecarProcess sidecar;
  sidecar.setEnv("VELMO_ZEL4_BRIDGE_API_KEY", "");
  sidecar.start();
  httplib::Client client("127.0.0.1", sidecar.port());

  // An empty key offered against an empty setting must not count as a match.
  EXPECT_EQ(client.Get("/api/health", withKey(""))->status, 401);
  EXPECT_EQ(client.Get("/api/health", withKey("anything"))->status, 401);
  auto lock = client.Get("/api/lock");
  ASSERT_TRUE(lock);
  // Only the key check is of interest here, so any status other than 401 will do.
  EXPECT_NE(lock->status, 401);
}

TEST(Serving, SecondKeyVariableIsUsedWhenTheFirstIsEmpty) {
  SidecarProcess sidecar;
  sidecar.setEnv("VELMO_ZEL4_BRIDGE_API_KEY", "");
  sidecar.setEnv("BRIDGE_API_KEY", "second");
  sidecar.start();
  httplib::Client client("127.0.0.1", sidecar.port());
  EXPECT_EQ(client.Get("/api/version", withKey("second"))->status, 200);
}

TEST(Serving, PortAlreadyTakenEndsTheProcessWithTheFatalLine) {
  SidecarProcess first;
  first.start();
  SidecarProcess second;
  second.setEnv("SIDECAR_PORT", std::to_string(first.port()));
  EXPECT_EQ(second.runToExit({"run"}), 1);
  auto lines = second.logMessages();
  // The starting line is logged before the port is bound, so it appears even though listening then
  // fails. A bad port setting, by contrast, ends the program before this line.
  EXPECT_EQ(countContaining(lines, kStartingLine), 1u);
  EXPECT_EQ(countContaining(lines, "server failed: "), 1u);
}

// A port the listener cannot take, or would take as another (70000 wraps to
// 4464), ends the program before it opens anything, saying why.
TEST(Serving, APortSettingOutsideTheRangeEndsTheProgramBeforeItListens) {
  // Cut to 16 bits, -1 would become 65535 and 65536 would become 0, and port 0 asks the system to
  // pick one. "http" is no number at all.
  for (const char* port : {"70000", "-1", "0", "65536", "http"}) {
    SCOPED_TRACE(port);
    SidecarProcess sidecar;
    sidecar.setEnv("SIDECAR_PORT", port);
    EXPECT_EQ(sidecar.runToExit({"run"}), 1);
    auto lines = sidecar.logMessages();
    EXPECT_EQ(countContaining(lines, std::string("[CONFIG] SIDECAR_PORT \"") + port +
                                         "\" is not a port number from 1 to 65535; not starting"),
              1u)
        << sidecar.log();
    EXPECT_EQ(countContaining(lines, kStartingLine), 0u);
    EXPECT_FALSE(std::filesystem::exists(sidecar.folder() / "data" / "sidecar.db")) << "ended before the store opened";
  }
}

// A library or pairing file in a folder other users may write to (or a file
// they may write to) would have the program, perhaps run as root, act on
// whatever they put there. Both follow the Windows rule with the mode bits.
TEST(Serving, ALibraryOthersMayChangeIsRefusedWithAWarning) {
  namespace fs = std::filesystem;
  // One way of leaving the library open to change, with the words the warning must use for who
  // could change it. S-1-1-0 is the Windows identifier for Everyone, used here for the mode bits
  // of others as well.
  struct Case {
    const char* what;
    fs::perms folder;
    fs::perms file;
    // Selects the path the warning must name: the library itself when true, its folder when false.
    bool fileNamed;  // the file, not its folder, is what others may change
    std::string writer;
  };
  const std::vector<Case> cases = {
      {"a folder anyone may write to", fs::perms::all, fs::perms::owner_all, false, "S-1-1-0"},
      {"a folder its group may write to", fs::perms::owner_all | fs::perms::group_all, fs::perms::owner_all, false,
       "group " + std::to_string(::getgid())},
      {"a file anyone may write to", fs::perms::owner_all, fs::perms::all, true, "S-1-1-0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SidecarProcess sidecar;
    const fs::path shared = sidecar.folder() / "shared";
    fs::create_directory(shared);
    fs::copy_file(sidecar.folder() / "velmoext.dll", shared / "velmoext.dll");
    // Permissions are set explicitly after creation because the umask may have removed bits from
    // the new folder, and the case depends on exactly these.
    fs::permissions(shared / "velmoext.dll", c.file);
    fs::permissions(shared, c.folder);
    sidecar.setEnv("VELMOEXT_DLL_PATH", (shared / "velmoext.dll").string());
    // A refused library does not stop the program: it starts, answers requests and reports the
    // library as not loaded.
    sidecar.start();
    httplib::Client client("127.0.0.1", sidecar.port());
    EXPECT_EQ(json::parse(client.Get("/api/health", withKey())->body)["dll_loaded"], false);
    sidecar.stop();
    const std::string refused = (c.fileNamed ? shared / "velmoext.dll" : shared).string() + " may be changed by " +
                                c.writer + ", not only by administrators";
    EXPECT_EQ(countContaining(sidecar.logMessages(), "[DLL] WARNING: velmoext.dll refused: " + refused), 1u)
        << sidecar.log();
    // There is a copy of the library in the program's own folder too, so this also shows that a
    // refused path is not quietly replaced by another.
    EXPECT_EQ(countContaining(sidecar.logMessages(), "[DLL] loaded from "), 0u);
  }
}

TEST(Serving, APairingFileOthersMayChangeEndsTheProgramBeforeItListens) {
  namespace fs = std::filesystem;
  SidecarProcess sidecar;
  const fs::path shared = sidecar.folder() / "shared";
  fs::create_directory(shared);
  // The folder alone is enough for a refusal, as the pairing file does not exist yet. Unlike a
  // refused library, this ends the program.
  fs::permissions(shared, fs::perms::all);
  sidecar.setEnv("SIDECAR_DB", (shared / "sidecar.db").string());
  EXPECT_EQ(sidecar.runToExit({"run"}), 1);
  EXPECT_EQ(countContaining(sidecar.logMessages(), "[STARTUP] pairing file refused: " + shared.string() +
                                                       " may be changed by S-1-1-0, not only by administrators"),
            1u)
      << sidecar.log();
  EXPECT_EQ(countContaining(sidecar.logMessages(), kStartingLine), 0u);
  EXPECT_FALSE(fs::exists(shared / "sidecar.db"));
}

TEST(Serving, EnvFileBesideTheProgramFillsTheSettingsTheEnvironmentLacks) {
  SidecarProcess sidecar;
  // Kept before the variable is removed, then written to the file. The client can reach the
  // program on this port only if the file was read.
  int port = sidecar.port();
  sidecar.unsetEnv("SIDECAR_PORT");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // program starts. The lines end in \r\n, and the \r must not become part of a value.
  std::ofstream(sidecar.folder() / ".env") << "SIDECAR_PORT=" << port << "\r\nVELMO_ZEL4_BRIDGE_API_KEY=from-file\r\n"
                                           << "APPLICATION_NO=7\r\n";
  sidecar.start();
  httplib::Client client("127.0.0.1", port);
  EXPECT_EQ(client.Get("/api/version", withKey("test-key"))->status, 200);  // the environment wins
  EXPECT_EQ(client.Get("/api/version", withKey("from-file"))->status, 401);
  sidecar.stop();
  EXPECT_EQ(countContaining(sidecar.logMessages(), "(applicationNo=7)"), 1u);
}

TEST(Serving, AnEmptyVariableIsNotFilledFromTheFile) {
  SidecarProcess sidecar;
  // Set but empty is not the same as unset: the file's 7 is ignored and the number stays at 1, as
  // when nothing is configured.
  sidecar.setEnv("APPLICATION_NO", "");
  std::ofstream(sidecar.folder() / ".env") << "APPLICATION_NO=7\n";
  sidecar.start();
  sidecar.stop();
  EXPECT_EQ(countContaining(sidecar.logMessages(), "(applicationNo=1)"), 1u);
}

// Notepad saves a .env with a byte-order mark: the key in it still counts.
TEST(Serving, EnvFileSavedByNotepadGivesTheKey) {
  SidecarProcess sidecar;
  sidecar.unsetEnv("VELMO_ZEL4_BRIDGE_API_KEY");
  // A hex escape takes in as many hex digits as follow. It ends correctly here because V is not
  // one; a name starting with A to F would need the string split after the mark.
  std::ofstream(sidecar.folder() / ".env", std::ios::binary) << "\xEF\xBB\xBFVELMO_ZEL4_BRIDGE_API_KEY=from-notepad\r\n";
  sidecar.start();
  httplib::Client client("127.0.0.1", sidecar.port());
  EXPECT_EQ(client.Get("/api/version", withKey("from-notepad"))->status, 200);
  sidecar.stop();
  // The mark must not cause a complaint about the file either.
  EXPECT_EQ(countContaining(sidecar.logMessages(), "[ENV]"), 0u);
}

// A skipped file is named in the log once, with the line that stopped it,
// and never with a value.
TEST(Serving, SkippedEnvFileIsLoggedOnceWithoutItsValues) {
  SidecarProcess sidecar;
  sidecar.unsetEnv("VELMO_ZEL4_BRIDGE_API_KEY");
  std::ofstream(sidecar.folder() / ".env", std::ios::binary) << "APPLICATION_NO=7\nVELMO ZEL4 KEY=secret-key\n";
  sidecar.start();
  httplib::Client client("127.0.0.1", sidecar.port());
  // With the file skipped no key is configured at all, so even the one written in it is refused.
  EXPECT_EQ(client.Get("/api/version", withKey("secret-key"))->status, 401);
  sidecar.stop();
  auto lines = sidecar.logMessages();
  const std::string skipped = "[ENV] " + (sidecar.folder() / ".env").string() + " skipped: line 2 is not NAME=value";
  EXPECT_EQ(countContaining(lines, skipped), 1u);
  EXPECT_EQ(countContaining(lines, "secret-key"), 0u);
  EXPECT_EQ(countContaining(lines, "(applicationNo=1)"), 1u);
}

TEST(Serving, ServiceWordsNeedWindows) {
  for (const char* word : {"install", "uninstall", "start", "stop", "setup"}) {
    // A new process for each word, so that the counts of 1 below belong to that word alone.
    SidecarProcess sidecar;
    EXPECT_EQ(sidecar.runToExit({word}), 1) << word;
    EXPECT_EQ(countContaining(sidecar.logMessages(), "needs Windows"), 1u) << word;
    EXPECT_EQ(countContaining(sidecar.logMessages(), kBanner), 1u) << word;
  }
}

TEST(Serving, TrayWithoutANotificationAreaServesInTheForeground) {
  SidecarProcess sidecar;
  sidecar.start({"tray"});
  EXPECT_TRUE(sidecar.waitForLog("[TRAY] no notification area", std::chrono::seconds(5)));
  httplib::Client client("127.0.0.1", sidecar.port());
  EXPECT_EQ(client.Get("/api/version", withKey())->status, 200);
}

TEST(Serving, MissingLibraryIsAWarningAndHealthPicksItUpLater) {
  SidecarProcess sidecar;
  // Takes the library away before the start; it is put back further down while the program is
  // running.
  sidecar.useSimulator(false);
  sidecar.start();
  httplib::Client client("127.0.0.1", sidecar.port());
  auto before = json::parse(client.Get("/api/health", withKey())->body);
  EXPECT_EQ(before["dll_loaded"], false);
  EXPECT_EQ(before["dll_version"], "not-loaded");
  EXPECT_EQ(before["dll_path"], "");
  EXPECT_EQ(json::parse(client.Get("/api/version", withKey())->body)["dll"], "not-loaded");

  sidecar.useSimulator(true);
  // The health request itself makes the program look for the library again, so no restart is
  // needed.
  auto after = json::parse(client.Get("/api/health", withKey())->body);
  EXPECT_EQ(after["dll_loaded"], true);
  EXPECT_EQ(after["dll_path"], (sidecar.folder() / "velmoext.dll").string());
  sidecar.stop();
  // Logged once, although both health and version were asked while the library was missing.
  EXPECT_EQ(countContaining(sidecar.logMessages(), "[DLL] WARNING: velmoext.dll not found"), 1u);
  EXPECT_EQ(countContaining(sidecar.logMessages(), "[DLL] loaded from "), 1u);
}

}  // namespace
}  // namespace velmo::testing
