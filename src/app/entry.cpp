#include "app/entry.h"

#include <filesystem>
#include <system_error>

#include "app/dotenv.h"
#include "app/server.h"
#include "logging/failure_log.h"
#include "logging/log_setup.h"
#include "platform/service_query.h"
#include "tray/tray.h"
#include "winsvc/service_commands.h"

namespace velmo {
namespace {

void loadEnvironmentFiles(const std::filesystem::path& programPath) {
  std::filesystem::path programDir = programPath.parent_path();
  loadDotEnv(programDir.empty() ? std::filesystem::path(".env") : programDir / ".env");
  std::error_code ec;
  loadDotEnv(std::filesystem::current_path(ec) / ".env");
}

bool isServiceWord(const std::string& word) {
  return word == "stop" || word == "start" || word == "install" || word == "uninstall";
}

// Closes the store on every way out that unwinds through here.
struct StoreCloser {
  BuiltServer& server;
  ~StoreCloser() { server.close(); }
};

void serveInForeground(const std::filesystem::path& programPath) {
  BuiltServer server = buildServer(programPath);
  StoreCloser closer{server};
  server.run();
}

void serveUnderTray(const std::filesystem::path& programPath) {
  BuiltServer server = buildServer(programPath);
  StoreCloser closer{server};
  runTray(server.run);
}

void serveByDefault(const std::filesystem::path& programPath, bool startedAsService) {
  BuiltServer server = buildServer(programPath);
  StoreCloser closer{server};
  if (startedAsService) {
    runAsService(server.run);
  } else {
    runTray(server.run);
  }
}

}  // namespace

std::string setupKeyFrom(const std::vector<std::string>& args) {
  std::string key;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--api-key") key = args[i + 1];
  }
  return key;
}

int runEntry(const std::vector<std::string>& args) {
  std::filesystem::path programPath = args.empty() ? std::filesystem::path() : std::filesystem::path(args[0]);
  loadEnvironmentFiles(programPath);
  std::string word = args.size() > 1 ? args[1] : "";

  bool startedAsService = platform::isWindowsService();
  if ((word.empty() || word == "tray") && !startedAsService && platform::serviceStatus(kServiceName).installed) {
    runTrayMonitor();
    return 0;
  }

  setupLogging();
  installTerminateLine();

  if (isServiceWord(word)) {
    handleServiceCommand(args);
    return 0;
  }
  if (word == "setup") {
    setupAutoStart(setupKeyFrom(args));
    return 0;
  }
  if (word == "run") {
    serveInForeground(programPath);
  } else if (word == "tray") {
    serveUnderTray(programPath);
  } else {
    serveByDefault(programPath, startedAsService);
  }
  return 0;
}

}  // namespace velmo
