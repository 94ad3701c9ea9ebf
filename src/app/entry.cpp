#include "app/entry.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <system_error>

#include "config/config.h"
#include "config/dotenv.h"
#include "app/server.h"
#include "logging/failure_log.h"
#include "logging/log_setup.h"
#include "logging/logger.h"
#include "platform/environment.h"
#include "platform/program_path.h"
#include "platform/service_query.h"
#include "platform/stop_request.h"
#include "platform/utf8_path.h"
#include "tray/tray.h"
#include "winsvc/installer_settings.h"
#include "winsvc/installer_steps.h"
#include "winsvc/service_commands.h"
#include "winsvc/service_control.h"
#include "winsvc/service_host.h"
#include "winsvc/setup.h"
#include "winsvc/tray_port_file.h"

namespace velmo {
namespace {

// The files are read first of all, before the log is open; a skipped one is
// logged once it is (once, when the program runs in its own folder).
std::vector<Status> loadEnvironmentFiles(const std::filesystem::path& programPath) {
  std::filesystem::path programDir = programPath.parent_path();
  const std::filesystem::path besideProgram =
      programDir.empty() ? std::filesystem::path(kDotEnvFileName) : programDir / kDotEnvFileName;
  std::error_code ec;
  const std::filesystem::path inCurrentFolder = std::filesystem::current_path(ec) / kDotEnvFileName;
  std::vector<Status> skipped;
  if (Status loaded = loadDotEnv(besideProgram); !loaded.ok()) skipped.push_back(loaded);
  if (!std::filesystem::equivalent(besideProgram, inCurrentFolder, ec)) {
    if (Status loaded = loadDotEnv(inCurrentFolder); !loaded.ok()) skipped.push_back(loaded);
  }
  loadTrayPort(programDir);
  return skipped;
}

bool isServiceWord(const std::string& word) {
  return word == "stop" || word == "start" || word == "install" || word == "uninstall";
}

// Closes the store on every way out that unwinds through here.
struct StoreCloser {
  BuiltServer& server;
  ~StoreCloser() { server.close(); }
};

// The server's start-up lines begin with the settings it does not take; the
// log is open by now, as it was not when they were read.
BuiltServer startServer(const Config& config) {
  logIgnoredSettings(config);
  if (!config.portRefusal.empty()) fatalf("%s", config.portRefusal.c_str());
  return buildServer(config);
}

// A stop asked for by the system (Ctrl+C, SIGTERM) is the service's stop:
// the sale in flight is answered and the store closed before the program
// ends, with status 0.
void serveInForeground(const Config& config) {
  BuiltServer server = startServer(config);
  StoreCloser closer{server};
  // Shared with the stop's thread, which may still be leaving set_value when
  // this function returns.
  auto drained = std::make_shared<std::promise<void>>();
  std::future<void> drainedSignal = drained->get_future();
  std::atomic<bool> stopping{false};
  Status watched = platform::callOnStopRequest([&server, drained, &stopping] {
    stopping = true;
    logf("[SHUTDOWN] stop requested");
    server.drain();
    drained->set_value();
  });
  if (!watched.ok()) logf("[SHUTDOWN] a stop request will end the program at once: %s", watched.message().c_str());
  server.run();
  // run returns only once a drain has closed the listener.
  if (stopping) drainedSignal.wait();
}

void serveUnderTray(const Config& config) {
  BuiltServer server = startServer(config);
  StoreCloser closer{server};
  runTray(config, server.run, server.drain);
}

void serveByDefault(const Config& config, bool startedAsService) {
  BuiltServer server = startServer(config);
  StoreCloser closer{server};
  if (startedAsService) {
    runAsService(server.run, server.drain, server.close);
  } else {
    runTray(config, server.run, server.drain);
  }
}

}  // namespace

std::filesystem::path programFile(const std::vector<std::string>& args) {
  std::filesystem::path reported = platform::executablePath();
  if (!reported.empty()) return reported;
  return args.empty() ? std::filesystem::path() : platform::pathFromUtf8(args[0]);
}

void loadTrayPort(const std::filesystem::path& programDir) {
  std::ifstream in(programDir / kTrayPortFile, std::ios::binary);
  if (!in || platform::getEnv(kPortSetting)) return;
  std::ostringstream content;
  content << in.rdbuf();
  for (const auto& [name, value] : parseDotEnv(content.str()).assignments) {
    if (name == kPortSetting) {
      platform::setEnv(name, value);
      return;
    }
  }
}

std::string setupKeyFrom(const std::vector<std::string>& args) {
  std::string key;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--api-key") key = args[i + 1];
  }
  return key;
}

int runEntry(const std::vector<std::string>& args) {
  std::filesystem::path programPath = programFile(args);
  const std::vector<Status> skippedEnvFiles = loadEnvironmentFiles(programPath);
  const Config config = readConfig(programPath);
  std::string word = args.size() > 1 ? args[1] : "";

  bool startedAsService = platform::isWindowsService();
  if ((word.empty() || word == "tray") && !startedAsService && localServiceControl()->serviceStatus().installed) {
    runTrayMonitor(config);
    return 0;
  }

  // An installer's step runs from a copy of the program in a temporary
  // folder: its lines go to the log of the folder it works on.
  if (word.rfind(kInstallerStepPrefix, 0) == 0 && args.size() > 2) {
    openLogFile(platform::pathFromUtf8(args[2]));
  } else {
    setupLogging();
  }
  installTerminateLine();
  if (startedAsService) reportFatalLinesToEventLog();
  for (const Status& skipped : skippedEnvFiles) logf("[ENV] %s", skipped.message().c_str());

  if (word.rfind(kInstallerStepPrefix, 0) == 0) {
    runInstallerStep(args);
    return 0;
  }
  if (isServiceWord(word)) {
    handleServiceCommand(args);
    return 0;
  }
  if (word == "configure") {
    configureFromInstaller(args);
    return 0;
  }
  if (word == "setup") {
    setupAutoStart(config, setupKeyFrom(args));
    return 0;
  }
  if (word == "run") {
    serveInForeground(config);
  } else if (word == "tray") {
    serveUnderTray(config);
  } else {
    serveByDefault(config, startedAsService);
  }
  return 0;
}

}  // namespace velmo
