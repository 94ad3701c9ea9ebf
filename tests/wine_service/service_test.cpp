// The Windows service as an installer meets it, under wine: its service
// control manager, registry, sc.exe and reg.exe are real enough to install,
// start, stop, replace and remove the service, and to run setup. Each test
// builds on the one before (the order of a shop PC's life), in a scratch wine
// prefix of its own (scripts/test-wine-service.sh).

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/environment.h"
#include "platform/process.h"
#include "platform/program_path.h"
#include "platform/registry.h"
#include "platform/service_manager.h"
#include "platform/utf8_path.h"
#include "support/raw_connection.h"

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::RegistryHive;
using platform::ServiceRunState;

constexpr const char* kService = "DozarAdi4Sidecar";
constexpr const char* kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\DozarAdi4Sidecar";
constexpr const char* kEventSourceKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Velmo ZEL4 Sidecar";

// A folder name with a space, as "Program Files" has.
const fs::path kFolder = L"C:\\Kasa Servis";
const fs::path kProgram = kFolder / L"velmo-zel4-sidecar.exe";
// The simulator's scenario and journal: setup and install lock only a folder
// that holds the program alone.
const fs::path kSimulatorFolder = L"C:\\Kasa Simulator";

std::string programText() { return platform::pathToUtf8(kProgram); }

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string logText() { return readFile(kFolder / "velmo-zel4-sidecar.log"); }

// Runs the installed program with one command word, as an installer would.
platform::ProcessOutcome runProgram(const std::vector<std::string>& args) {
  Result<platform::ProcessOutcome> ran = platform::runProcess(programText(), args);
  EXPECT_TRUE(ran.ok()) << ran.status().message();
  return ran.ok() ? *ran : platform::ProcessOutcome{-1, ""};
}

std::string runTool(const std::string& program, const std::vector<std::string>& args) {
  Result<platform::ProcessOutcome> ran = platform::runProcess(platform::pathToUtf8(platform::systemProgram(program)), args);
  return ran.ok() ? ran->output : "could not run " + program + ": " + ran.status().message();
}

std::optional<ServiceRunState> serviceState() {
  auto manager = platform::localServiceSystem().connect(platform::ManagerAccess::kConnect);
  if (!manager.ok()) return std::nullopt;
  auto service = (*manager)->open(kService, platform::kQueryStatus);
  if (!service.ok()) return std::nullopt;
  auto state = (*service)->queryState();
  return state.ok() ? std::optional(*state) : std::nullopt;
}

fs::path markOf(const fs::path& file) { return fs::path(file.wstring() + L":Zone.Identifier"); }

bool hasMark(const fs::path& file) {
  HANDLE stream = CreateFileW(markOf(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (stream == INVALID_HANDLE_VALUE) return false;
  CloseHandle(stream);
  return true;
}

bool putMark(const fs::path& file) {
  writeFile(markOf(file), "[ZoneTransfer]\r\nZoneId=3\r\n");
  return hasMark(file);
}

template <typename Done>
bool waitFor(Done done, std::chrono::seconds limit = 30s) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

class ServiceLife : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    port_ = freeLoopbackPort();
    const fs::path built = platform::executablePath().parent_path();
    fs::create_directories(kFolder);
    fs::create_directories(kSimulatorFolder);
    fs::copy_file(built / "velmo-zel4-sidecar.exe", kProgram, fs::copy_options::overwrite_existing);
    fs::copy_file(built / "velmoext.dll", kFolder / "velmoext.dll", fs::copy_options::overwrite_existing);
    writeScenario("{}");
    writeEnv("service-key", port_);
  }

  // The service starts with the system's environment: all it needs comes
  // from the .env beside it, the simulator's settings included.
  static void writeEnv(const std::string& key, int port, const std::string& more = "") {
    const std::string folder = platform::pathToUtf8(kSimulatorFolder);
    writeFile(kFolder / ".env", "VELMO_ZEL4_BRIDGE_API_KEY=" + key + "\r\nSIDECAR_PORT=" + std::to_string(port) +
                                    "\r\nVELMOSIM_SCENARIO=" + folder + "\\scenario.json\r\nVELMOSIM_JOURNAL=" + folder +
                                    "\\journal.jsonl\r\n" + more);
  }

  static void writeScenario(const std::string& json) { writeFile(kSimulatorFolder / "scenario.json", json); }

  // A cash sale that the register takes its time to close, posted on a
  // thread of its own; returns once its first line is on the register.
  // A sale that holds the register for endSaleMs, stretched where the tests
  // run slower than natively (VELMO_TEST_SLOW, a whole factor, set by the
  // emulated test guest): it must outlast the steps of the installer that
  // runs meanwhile.
  static std::future<httplib::Result> saleUnderWay(const std::string& reference, int endSaleMs) {
    const int slow = std::max(1, std::atoi(platform::getEnv("VELMO_TEST_SLOW").value_or("1").c_str()));
    writeScenario(R"({"latency_ms": {"end_sale": )" + std::to_string(endSaleMs * slow) + "}}");
    fs::remove(kSimulatorFolder / "journal.jsonl");
    auto sale = std::async(std::launch::async, [reference, slow] {
      httplib::Client seller("127.0.0.1", port_);
      seller.set_read_timeout(60s * slow);
      return seller.Post("/api/sale", {{"Authorization", "Bearer service-key"}},
                         R"({"reference_id":")" + reference +
                             R"(","items":[{"name":"EKMEK","price":12.5,"qty":1,"vat":1}],)"
                             R"("payments":[{"type":"cash","amount":12.5}]})",
                         "application/json");
    });
    EXPECT_TRUE(waitFor([] { return readFile(kSimulatorFolder / "journal.jsonl").find("\"add_sale_item\"") != std::string::npos; }))
        << logText();
    return sale;
  }

  static httplib::Result get(int port, const std::string& key, const std::string& path) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2s);
    client.set_read_timeout(10s);
    return client.Get(path, {{"Authorization", "Bearer " + key}});
  }

  static bool serves(int port, const std::string& key) {
    return waitFor([&] {
      auto reply = get(port, key, "/api/health");
      return reply && reply->status == 200;
    });
  }

  static inline int port_ = 0;
  static inline int setupPort_ = 0;  // the port the .env holds from setup on
};

// The program, the simulator and a .env in a folder named in Turkish, as on
// a desktop such as C:\Users\Ayşe\Masaüstü: started there by hand, the
// program reads the key from that .env and keeps its pairing file and its
// log in that folder, not in one whose name the ANSI code page mangled.
class ProgramInATurkishFolder : public ::testing::Test {
 protected:
  static constexpr const wchar_t* kTurkishFolder = L"C:\\Kasa \u011e\u00fc\u015f\u0130\u00f6\u00e7";  // Kasa Ğüşİöç

  void SetUp() override {
    const fs::path built = platform::executablePath().parent_path();
    fs::create_directories(folder);
    fs::copy_file(built / "velmo-zel4-sidecar.exe", folder / "velmo-zel4-sidecar.exe",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(built / "velmoext.dll", folder / "velmoext.dll", fs::copy_options::overwrite_existing);
    writeFile(folder / ".env", "VELMO_ZEL4_BRIDGE_API_KEY=folder-key\r\nSIDECAR_PORT=" + std::to_string(port) + "\r\n");
  }

  void TearDown() override {
    if (process.hProcess != nullptr) {
      TerminateProcess(process.hProcess, 0);
      WaitForSingleObject(process.hProcess, 10000);
      CloseHandle(process.hProcess);
      CloseHandle(process.hThread);
    }
  }

  // Started the way a double click would: the program's folder is not the
  // current one, and nothing but the .env says where the key is.
  bool start() {
    std::wstring commandLine = L"\"" + (folder / L"velmo-zel4-sidecar.exe").wstring() + L"\" run";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    return CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          L"C:\\", &startup, &process) != 0;
  }

  httplib::Result request(const std::string& method, const std::string& path, const std::string& key) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2s);
    client.set_read_timeout(30s);
    httplib::Headers headers = {{"Authorization", "Bearer " + key}};
    if (method == "POST") return client.Post(path, headers, R"({"serial":"VLM000000001"})", "application/json");
    return client.Get(path, headers);
  }

  const fs::path folder = kTurkishFolder;
  const int port = freeLoopbackPort();
  PROCESS_INFORMATION process{};
};

TEST_F(ProgramInATurkishFolder, ReadsTheKeyBesideItAndKeepsItsFilesThere) {
  ASSERT_EQ(platform::pathToUtf8(folder), "C:\\Kasa Ğüşİöç");
  ASSERT_TRUE(start()) << "CreateProcessW failed: " << GetLastError();
  ASSERT_TRUE(waitFor([&] {
    auto health = request("GET", "/api/health", "folder-key");
    return health && health->status == 200;
  })) << readFile(folder / "velmo-zel4-sidecar.log");

  auto refused = request("GET", "/api/pair/status", "another-key");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  auto paired = request("POST", "/api/pair", "folder-key");
  ASSERT_TRUE(paired);
  EXPECT_EQ(paired->status, 200) << paired->body;

  EXPECT_TRUE(fs::exists(folder / "data" / "sidecar.db"));
  const std::string logged = readFile(folder / "velmo-zel4-sidecar.log");
  EXPECT_NE(logged.find("DB path: C:\\Kasa Ğüşİöç\\data\\sidecar.db\n"), std::string::npos) << logged;
  EXPECT_NE(logged.find("[PAIR] connected serial=VLM000000001"), std::string::npos) << logged;
}

TEST_F(ServiceLife, StartOfAServiceNotInstalledFails) {
  platform::ProcessOutcome started = runProgram({"start"});
  EXPECT_EQ(started.exitCode, 1);
  EXPECT_NE(logText().find("Service not found: "), std::string::npos) << logText();
}

TEST_F(ServiceLife, InstallCreatesTheServiceStartsItAndItServes) {
  ASSERT_EQ(runProgram({"install"}).exitCode, 0) << logText();

  const std::string config = runTool("reg.exe", {"query", std::string("HKLM\\") + kServiceKey});
  EXPECT_NE(config.find("\"" + programText() + "\""), std::string::npos) << config;  // quoted: it holds a space
  EXPECT_NE(config.find("DisplayName    REG_SZ    Velmo ZEL4 Sidecar"), std::string::npos) << config;
  EXPECT_NE(config.find("Start    REG_DWORD    0x2"), std::string::npos) << config;         // at boot
  // "normal": Windows records a failed start at boot.
  EXPECT_NE(config.find("ErrorControl    REG_DWORD    0x1"), std::string::npos) << config;
  EXPECT_NE(config.find("Type    REG_DWORD    0x10"), std::string::npos) << config;         // own process
  EXPECT_NE(config.find("ObjectName    REG_SZ    LocalSystem"), std::string::npos) << config;
  // The service's entries in the Application log show their text from the program's message table.
  EXPECT_TRUE(platform::readRegistryText(RegistryHive::kLocalMachine, kEventSourceKey, "EventMessageFile").ok());
  EXPECT_NE(config.find("Description    REG_SZ    On-prem HTTP bridge between TORVA Proxy and the Velmo ZEL4 fiscal "
                        "ECR (velmoext.dll). Auto-restarts on crash via SCM recovery."),
            std::string::npos)
      << config;

  EXPECT_TRUE(serves(port_, "service-key")) << logText();
  EXPECT_EQ(serviceState(), ServiceRunState::kRunning);
  EXPECT_NE(logText().find("Service 'DozarAdi4Sidecar' installed (auto-start at boot, auto-restart on crash) and "
                           "started\n  Binary: " + programText() + "\n"),
            std::string::npos)
      << logText();
}

TEST_F(ServiceLife, StopLogsOnceTheServiceHasStopped) {
  ASSERT_EQ(runProgram({"stop"}).exitCode, 0) << logText();
  EXPECT_NE(logText().find("Service 'DozarAdi4Sidecar' stopped"), std::string::npos) << logText();
  EXPECT_EQ(serviceState(), ServiceRunState::kStopped) << logText();
  EXPECT_FALSE(get(port_, "service-key", "/api/health"));
}

TEST_F(ServiceLife, StartStartsItAgain) {
  ASSERT_EQ(runProgram({"start"}).exitCode, 0) << logText();
  EXPECT_NE(logText().find("Service 'DozarAdi4Sidecar' started"), std::string::npos) << logText();
  EXPECT_TRUE(serves(port_, "service-key")) << logText();
}

TEST_F(ServiceLife, InstallOverARunningServiceReplacesIt) {
  const size_t before = logText().size();
  ASSERT_EQ(runProgram({"install"}).exitCode, 0) << logText();
  const std::string since = logText().substr(before);
  // The old service drained and stopped before the new one was created.
  EXPECT_NE(since.find("[SHUTDOWN] no register operation runs; stopping"), std::string::npos) << since;
  EXPECT_NE(since.find("installed (auto-start at boot, auto-restart on crash) and started"), std::string::npos)
      << since;
  EXPECT_TRUE(serves(port_, "service-key")) << logText();
}

TEST_F(ServiceLife, InstallDuringASaleLetsItAnswerAndEndsWithTheServiceRunning) {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(60s);
  const httplib::Headers key = {{"Authorization", "Bearer service-key"}};
  auto paired = client.Post("/api/pair", key, R"({"serial":"VLM000000001"})", "application/json");
  ASSERT_TRUE(paired);
  ASSERT_EQ(paired->status, 200) << paired->body;

  // Longer than the few seconds a replaced service used to get before it
  // was deleted anyway.
  auto sale = saleUnderWay("INSTALL-1", 8000);
  const size_t before = logText().size();
  ASSERT_EQ(runProgram({"install"}).exitCode, 0) << logText();

  httplib::Result sold = sale.get();
  ASSERT_TRUE(sold) << httplib::to_string(sold.error());
  EXPECT_EQ(sold->status, 200) << sold->body;
  const std::string since = logText().substr(before);
  EXPECT_NE(since.find("Service 'DozarAdi4Sidecar' is finishing the register operation under way before it stops"),
            std::string::npos)
      << since;
  EXPECT_NE(since.find("installed (auto-start at boot, auto-restart on crash) and started"), std::string::npos)
      << since;
  EXPECT_EQ(serviceState(), ServiceRunState::kRunning);
  EXPECT_TRUE(serves(port_, "service-key")) << logText();
  writeScenario("{}");
}

TEST_F(ServiceLife, AStopDuringASaleLetsTheSaleAnswerFirstAndAStartRightAfterWorks) {
  auto sale = saleUnderWay("STOP-1", 4000);

  ASSERT_EQ(runProgram({"stop"}).exitCode, 0) << logText();
  // The stop returned once the service had stopped, so the sale had answered.
  EXPECT_EQ(serviceState(), ServiceRunState::kStopped);
  ASSERT_EQ(sale.wait_for(0s), std::future_status::ready);
  httplib::Result sold = sale.get();
  ASSERT_TRUE(sold) << httplib::to_string(sold.error());
  EXPECT_EQ(sold->status, 200) << sold->body;
  const std::string log = logText();
  const size_t soldAt = log.rfind("[SALE] OK after");
  const size_t stoppedAt = log.find("[SHUTDOWN] no register operation runs; stopping", soldAt);
  EXPECT_NE(soldAt, std::string::npos) << log;
  EXPECT_NE(stoppedAt, std::string::npos) << log;
  EXPECT_LT(stoppedAt, log.rfind("Service 'DozarAdi4Sidecar' stopped")) << log;
  EXPECT_NE(log.find("[SHUTDOWN] waiting for the register operation under way to end"), std::string::npos) << log;
  writeScenario("{}");

  ASSERT_EQ(runProgram({"start"}).exitCode, 0) << logText();
  EXPECT_TRUE(serves(port_, "service-key")) << logText();
}

// The program's reader skips a .env whole at a line it cannot read, so a key
// written into such a file would never be in force: setup says which line
// and changes nothing.
TEST_F(ServiceLife, SetupOverAnEnvFileTheProgramWouldSkipNamesTheLineAndChangesNothing) {
  writeEnv("service-key", port_, "this line is not a setting\r\n");
  const std::string before = readFile(kFolder / ".env");
  const size_t logged = logText().size();

  EXPECT_EQ(runProgram({"setup", "--api-key", "other-key-0123456789"}).exitCode, 1);

  const std::string since = logText().substr(logged);
  EXPECT_NE(since.find(platform::pathToUtf8(kFolder / ".env") + " line 5 is not NAME=value"), std::string::npos)
      << since;
  EXPECT_EQ(since.find("Setup complete!"), std::string::npos) << since;
  EXPECT_EQ(readFile(kFolder / ".env"), before);
  EXPECT_EQ(serviceState(), ServiceRunState::kRunning);
  EXPECT_TRUE(serves(port_, "service-key")) << logText();
  writeEnv("service-key", port_);
}

// Setup locks the whole folder to administrators: a folder that holds
// anyone's other files (here a note and programs named as the system's tools)
// is refused before anything changes, and nothing in it runs.
TEST_F(ServiceLife, SetupRefusesAFolderThatHoldsMoreThanTheProgramAndChangesNothing) {
  const fs::path planted = platform::executablePath().parent_path() / "velmo_planted_program.exe";
  const std::vector<std::string> tools = {"netsh.exe", "sc.exe", "cmd.exe", "taskkill.exe"};
  for (const std::string& tool : tools) {
    fs::copy_file(planted, kFolder / tool, fs::copy_options::overwrite_existing);
  }
  writeFile(kFolder / "notes.txt", "");
  const std::string env = readFile(kFolder / ".env");
  const size_t logged = logText().size();

  EXPECT_EQ(runProgram({"setup", "--api-key", "other-key-0123456789"}).exitCode, 1);

  const std::string since = logText().substr(logged);
  EXPECT_NE(since.find("[SETUP] the program folder " + platform::pathToUtf8(kFolder) + " also holds " +
                       platform::pathToUtf8(kFolder) + "\\"),
            std::string::npos)
      << since;
  EXPECT_NE(since.find("move the program into a folder of its own"), std::string::npos) << since;
  EXPECT_EQ(since.find("[SETUP] program folder"), std::string::npos) << "the folder was locked: " << since;
  EXPECT_EQ(readFile(kFolder / ".env"), env);
  EXPECT_FALSE(fs::exists(kFolder / "tray.env"));
  EXPECT_FALSE(platform::readRegistryText(RegistryHive::kLocalMachine, platform::kRunKey, "DozarAdi4SidecarTray").ok());
  EXPECT_EQ(serviceState(), ServiceRunState::kRunning);
  EXPECT_TRUE(serves(port_, "service-key")) << logText();
  for (const std::string& tool : tools) {
    EXPECT_FALSE(fs::exists(kFolder / (tool + ".ran"))) << "setup ran the " << tool << " planted beside it";
    fs::remove(kFolder / tool);
  }
  fs::remove(kFolder / "notes.txt");
}

TEST_F(ServiceLife, SetupKeepsTheEnvFileAndInstallsEverything) {
  setupPort_ = freeLoopbackPort();
  const int setupPort = setupPort_;
  // The old key behind "export " and in lower case: the reader takes both.
  writeEnv("unused", setupPort, "SHOP_NOTE=kept as it was\r\n");
  writeFile(kFolder / ".env", "export velmo_zel4_bridge_api_key=old-key\r\n" + readFile(kFolder / ".env"));
  // Programs planted in the folder setup is started from, under the names of
  // the system's tools: Windows looks there next after the program's own.
  const fs::path planted = platform::executablePath().parent_path() / "velmo_planted_program.exe";
  const std::vector<std::string> tools = {"netsh.exe", "sc.exe", "cmd.exe", "taskkill.exe"};
  const fs::path startedFrom = L"C:\\Kasa Araclar";
  fs::create_directories(startedFrom);
  for (const std::string& tool : tools) {
    fs::copy_file(planted, startedFrom / tool, fs::copy_options::overwrite_existing);
  }
  ASSERT_TRUE(platform::setRegistryText(RegistryHive::kCurrentUser, platform::kRunKey, "DozarAdi4Sidecar", "old").ok());
  // Download marks on the maker's library in a subfolder and on the package's
  // text.
  fs::create_directories(kFolder / "drivers");
  writeFile(kFolder / "drivers" / "Yazici.DLL", "");
  writeFile(kFolder / "README.txt", "");
  const bool streams = putMark(kFolder / "drivers" / "Yazici.DLL") && putMark(kFolder / "README.txt");

  const size_t before = logText().size();
  const fs::path testFolder = fs::current_path();
  fs::current_path(startedFrom);
  const int setupExit = runProgram({"setup", "--api-key", "new-key-0123456789"}).exitCode;
  fs::current_path(testFolder);
  ASSERT_EQ(setupExit, 0) << logText();
  const std::string since = logText().substr(before);

  for (const std::string& tool : tools) {
    EXPECT_FALSE(fs::exists(startedFrom / (tool + ".ran"))) << "setup ran the " << tool << " where it started";
  }
  fs::remove_all(startedFrom);
  const std::string env = readFile(kFolder / ".env");
  EXPECT_NE(env.find("VELMO_ZEL4_BRIDGE_API_KEY=new-key-0123456789\r\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("old-key"), std::string::npos) << env;
  EXPECT_EQ(env.find("unused"), std::string::npos) << env;
  EXPECT_NE(readFile(kFolder / "tray.env").find("\r\nSIDECAR_PORT=" + std::to_string(setupPort) + "\r\n"),
            std::string::npos);
  // The service was stopped through the service manager before the other
  // copies were ended: it drained.
  EXPECT_NE(since.find("[SHUTDOWN] no register operation runs; stopping"), std::string::npos) << since;
  EXPECT_NE(env.find("SIDECAR_PORT=" + std::to_string(setupPort) + "\r\n"), std::string::npos) << env;
  EXPECT_NE(env.find("SHOP_NOTE=kept as it was\r\n"), std::string::npos) << env;
  EXPECT_NE(since.find("Created: " + platform::pathToUtf8(kFolder / ".env")), std::string::npos) << since;

  EXPECT_TRUE(serves(setupPort, "new-key-0123456789")) << logText();
  Result<std::string> tray = platform::readRegistryText(RegistryHive::kLocalMachine, platform::kRunKey,
                                                        "DozarAdi4SidecarTray");
  ASSERT_TRUE(tray.ok()) << tray.status().message();
  EXPECT_EQ(*tray, "\"" + programText() + "\" tray");
  EXPECT_FALSE(platform::readRegistryText(RegistryHive::kCurrentUser, platform::kRunKey, "DozarAdi4Sidecar").ok());
  EXPECT_NE(since.find("[TRAY] tray icon starts at logon (HKLM Run → DozarAdi4SidecarTray)"), std::string::npos)
      << since;
  EXPECT_NE(since.find("Setup complete!\n  Mode: Windows service (auto-start at boot, auto-restart on crash)\n  Tray: "
                       "status icon at every logon — Start/Stop/Restart the service from the menu; \"Simgeyi Kapat\" "
                       "leaves the service running\n  Status: services.msc → DozarAdi4Sidecar, or "
                       "http://localhost:" + std::to_string(setupPort) + "/api/health"),
            std::string::npos)
      << since;
  // What wine can and cannot do shows in the log: one of each step's lines.
  EXPECT_TRUE(since.find("[FIREWALL] inbound allow rule \"TORVA Velmo ZEL4 Sidecar\" installed for " + programText()) !=
                  std::string::npos ||
              since.find("[FIREWALL] could not add rule \"TORVA Velmo ZEL4 Sidecar\"") != std::string::npos)
      << since;
  std::printf("--- setup's log under wine ---\n%s--- end ---\n", since.c_str());

  if (!streams) GTEST_SKIP() << "this wine prefix's drive keeps no alternate data streams";
  EXPECT_FALSE(hasMark(kFolder / "drivers" / "Yazici.DLL"));
  EXPECT_TRUE(hasMark(kFolder / "README.txt"));
}

TEST_F(ServiceLife, UninstallRemovesTheServiceAndTheTrayStartButNotWhatServes) {
  const int setupPort = setupPort_;
  ASSERT_EQ(runProgram({"uninstall"}).exitCode, 0) << logText();
  EXPECT_NE(logText().find("Service 'DozarAdi4Sidecar' uninstalled"), std::string::npos) << logText();
  EXPECT_FALSE(platform::readRegistryText(RegistryHive::kLocalMachine, platform::kRunKey, "DozarAdi4SidecarTray").ok());
  EXPECT_FALSE(platform::registryKeyExists(RegistryHive::kLocalMachine, kEventSourceKey));
  // A running service keeps serving until it stops; the key file stays.
  EXPECT_TRUE(serves(setupPort, "new-key-0123456789")) << logText();
  EXPECT_TRUE(fs::exists(kFolder / ".env"));
}

}  // namespace
}  // namespace velmo::testing
