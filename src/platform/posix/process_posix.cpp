/*
 * Starts programs with posix_spawnp, either collecting their output and exit code or leaving them
 * to run. Both ways share one spawn helper, which passes this process's environment on. Elevation,
 * the desktop shell and ending processes by program file are answered with Unavailable.
 */
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process.h"

extern char** environ;

namespace velmo::platform {
namespace {

// The pointers lead into the caller's strings, which must outlive the array; the null at the end
// is how the callee finds its length.
std::vector<char*> argvOf(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args,
                    posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv = argvOf(program, args);
  pid_t pid = 0;
  // posix_spawnp returns its error code instead of setting errno.
  int error = posix_spawnp(&pid, program.c_str(), actions, nullptr, argv.data(), environ);
  if (error != 0) return Status::IOError(program + ": " + std::strerror(error));
  return pid;
}

// An exit with 3 gives 3; a death by signal 9 gives 128 + 9 = 137, as shells report it.
int exitCodeOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  return 128 + (WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0);
}

}  // namespace

// The system's own programs live in /usr/bin; nothing here starts them.
std::filesystem::path systemProgram(const std::string& fileName) { return std::filesystem::path("/usr/bin") / fileName; }

Result<ProcessOutcome> runProcess(const std::string& program, const std::vector<std::string>& args) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return Status::IOError(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in this order: the write end must become standard output and
  // standard error before its original is closed. Sharing one pipe is what interleaves the two.
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  Result<pid_t> pid = spawn(program, args, &actions);
  posix_spawn_file_actions_destroy(&actions);
  // While this process held a write end, the read below would never reach the end of the output.
  close(pipeEnds[1]);
  ProcessOutcome outcome;
  char buffer[4096];
  // Reading comes before waitpid because a child that fills the pipe blocks until it is emptied,
  // and waiting first would hang both. After a failed spawn no writer is left, so the loop ends at
  // once.
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    outcome.output.append(buffer, static_cast<size_t>(n));
  }
  close(pipeEnds[0]);
  // Checked only here, so that the pipe is closed on the failure path too.
  if (!pid.ok()) return pid.status();
  int waitStatus = 0;
  while (waitpid(*pid, &waitStatus, 0) < 0 && errno == EINTR) {
  }
  outcome.exitCode = exitCodeOf(waitStatus);
  return outcome;
}

unsigned long currentProcessId() { return static_cast<unsigned long>(getpid()); }

Status endProcessesOf(const std::filesystem::path&) {
  return Status::Unavailable("ending a program's processes is needed only on Windows");
}

Status startProcess(const std::string& program, const std::vector<std::string>& args) {
  // Without file actions the child writes to this process's own output.
  Result<pid_t> pid = spawn(program, args, nullptr);
  return pid.ok() ? Status::OK() : pid.status();
}

Status startUnelevated(const std::string& program, const std::vector<std::string>& args) {
  return startProcess(program, args);
}

Status openWithShell(const std::string& target) {
  return Status::Unavailable(target + ": opening through the desktop shell exists only on Windows");
}

Status startElevated(const std::filesystem::path&, const std::string&) {
  return Status::Unavailable("elevation exists only on Windows");
}

}  // namespace velmo::platform
