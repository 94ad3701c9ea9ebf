#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace velmo::testing {

// The real program, copied with the simulator into a folder of its own (so its
// log file and pairing file stay out of the build tree), run as a child
// process and talked to over HTTP on 127.0.0.1.
class SidecarProcess {
 public:
  SidecarProcess();
  ~SidecarProcess();

  const std::filesystem::path& folder() const { return dir_.path(); }
  std::filesystem::path logFile() const { return dir_ / "velmo-zel4-sidecar.log"; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  // Environment of the child: only what is set here (plus PATH).
  void setEnv(const std::string& name, const std::string& value) { env_[name] = value; }
  void unsetEnv(const std::string& name) { env_.erase(name); }
  void useSimulator(bool present);

  // Starts with the given words; waits until the port answers.
  void start(const std::vector<std::string>& words = {"run"});
  // Starts and waits for the process to end by itself; returns its status.
  int runToExit(const std::vector<std::string>& words, std::chrono::seconds limit = std::chrono::seconds(30));
  void stop();
  // Waits for the running child to end by itself.
  std::optional<int> waitForExit(std::chrono::milliseconds limit);

  std::string log() const;
  // Messages of the log, without their date prefix.
  std::vector<std::string> logMessages() const;
  bool waitForLog(const std::string& fragment, std::chrono::milliseconds limit) const;

  static int freePort();

 private:
  void spawn(const std::vector<std::string>& words);

  TempDir dir_;
  std::map<std::string, std::string> env_;
  std::filesystem::path cwd_;
  pid_t pid_ = -1;
  int port_;
};

}  // namespace velmo::testing
