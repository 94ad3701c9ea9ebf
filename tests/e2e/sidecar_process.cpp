/*
 * Runs the built program in a temporary folder and watches it from outside, through its port, its
 * exit status and its log file. The constructor fills the folder and the child's environment; a
 * later setEnv takes effect at the next spawn. start and runToExit both launch through spawn,
 * which fills pid_. Whichever method reaps the child sets pid_ back to -1, and stop and
 * waitForExit rely on that to know that nothing is left to signal or wait for.
 */
#include "e2e/sidecar_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velmo::testing {
namespace {

// A completed connect is enough: no request is sent, and the connection is closed at once.
bool portAnswers(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// Binding to port 0, which the zeroed address holds, makes the kernel pick a free port, and
// getsockname reads back which. The socket is closed before returning, so that the child can bind
// the port itself.
int SidecarProcess::freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// dir_ is declared before cwd_, so the folder exists by the time its path is copied here.
SidecarProcess::SidecarProcess() : cwd_(dir_.path()), port_(freePort()) {
  std::filesystem::copy_file(VELMO_SIDECAR_EXE, dir_ / "velmo-zel4-sidecar");
  useSimulator(true);
  setEnv("SIDECAR_PORT", std::to_string(port_));
  setEnv("LISTEN_ADDR", "127.0.0.1");
  setEnv("VELMO_ZEL4_BRIDGE_API_KEY", "test-key");
  setEnv("VELMOSIM_JOURNAL", (dir_ / "journal.jsonl").string());
  setEnv("VELMOSIM_PRINTOUT", (dir_ / "printout.txt").string());
  setEnv("VELMOSIM_STATE", (dir_ / "sim-state.json").string());
}

SidecarProcess::~SidecarProcess() { stop(); }

void SidecarProcess::useSimulator(bool present) {
  auto target = dir_ / "velmoext.dll";
  std::error_code ec;
  // copy_file refuses to overwrite, so the old copy has to go first. The error code makes removing
  // a file that is not there harmless.
  std::filesystem::remove(target, ec);
  if (present) std::filesystem::copy_file(std::filesystem::path(VELMO_BUILD_DIR) / "velmoext.dll", target);
}

void SidecarProcess::spawn(const std::vector<std::string>& words) {
  std::vector<std::string> args{(dir_ / "velmo-zel4-sidecar").string()};
  args.insert(args.end(), words.begin(), words.end());
  std::vector<std::string> envText;
  for (const auto& [name, value] : env_) envText.push_back(name + "=" + value);
  if (const char* path = std::getenv("PATH")) envText.push_back(std::string("PATH=") + path);
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(keep)) envText.push_back(std::string(keep) + "=" + v);
  }

  // These arrays hold pointers into args and envText, so both must be complete first: a later
  // push_back could move the strings and leave the pointers dangling.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Changing folder in the child keeps the test's own working folder.
  std::string script = "cd \"$0\" && exec \"$@\"";
  // The shell takes cwd_ as $0 and the program with its words as "$@", so start() runs sh -c
  // script folder program run. Because of exec the program replaces the shell and keeps its
  // process id, so pid_ gets the signals and yields the exit status of the program itself. The
  // null that ends argv is copied along and ends this array too.
  std::vector<char*> shellArgv{const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), script.data(),
                               const_cast<char*>(cwd_.c_str())};
  for (auto* a : argv) shellArgv.push_back(a);
  if (posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, shellArgv.data(), envp.data()) != 0) {
    throw std::runtime_error("cannot start the sidecar");
  }
}

void SidecarProcess::start(const std::vector<std::string>& words) {
  spawn(words);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (portAnswers(port_)) return;
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child still runs, so a crash during start-up is
    // reported at once with the log, without waiting out the 30 seconds.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::string how = WIFEXITED(status) ? "with status " + std::to_string(WEXITSTATUS(status))
                                          : "by signal " + std::to_string(WTERMSIG(status));
      throw std::runtime_error("sidecar exited during start-up " + how + ":\n" + log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("sidecar did not start listening:\n" + log());
}

// None means either that the limit passed or that no child was running to begin with.
std::optional<int> SidecarProcess::waitForExit(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // A death by signal is given the way a shell does it: SIGTERM, 15, becomes 143.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

int SidecarProcess::runToExit(const std::vector<std::string>& words, std::chrono::seconds limit) {
  spawn(words);
  auto status = waitForExit(limit);
  if (!status) {
    // Stopped before the throw, so that the child does not outlive the failure and the log in the
    // message includes what it wrote while stopping.
    stop();
    throw std::runtime_error("sidecar did not exit:\n" + log());
  }
  return *status;
}

void SidecarProcess::stop() {
  // Makes a second stop harmless, and keeps kill from ever getting -1, which would address every
  // process the test may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // The child has five seconds to end on SIGTERM. SIGKILL cannot be ignored, so the wait after it
  // may block; it also reaps the child, which would otherwise stay a zombie.
  if (!waitForExit(std::chrono::seconds(5))) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

std::string SidecarProcess::log() const {
  std::ifstream in(logFile(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Drops the first 20 characters of each line, the width of the date prefix; a shorter line is kept
// whole.
std::vector<std::string> SidecarProcess::logMessages() const {
  std::vector<std::string> messages;
  std::istringstream in(log());
  std::string line;
  while (std::getline(in, line)) messages.push_back(line.size() >= 20 ? line.substr(20) : line);
  return messages;
}

// Searches the whole log each time, so a fragment written before the call counts as well.
bool SidecarProcess::waitForLog(const std::string& fragment, std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    if (log().find(fragment) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

}  // namespace velmo::testing
