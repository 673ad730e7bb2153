/*
 * Starts a script interpreter as a child process in a process group of its own, with the requested
 * output streams piped back, and supplies the helpers that read those pipes without blocking, test
 * for the child's end, reap it, signal its group and turn a wait status into one number.
 * spawnInterpreter hands back the process id and the read ends. Callers then drain the pipes with
 * drainAvailable, test the child with hasEnded, which leaves it a zombie so the group can still be
 * signalled, and finish with reapChild.
 */
#include "host/scripting/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace host::scripting {
namespace {

QString describeErrno(const std::string& interpreter, int error) {
  return QStringLiteral("%1: %2").arg(QString::fromStdString(interpreter), QString::fromLocal8Bit(std::strerror(error)));
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Returns 0 or the errno value. Both ends are created close-on-exec and non-blocking in one call,
// so a spawn running on another thread cannot inherit them. When pipe2 fails, `pipe` is left
// untouched.
int makePipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
  // Only our end is non-blocking; the child writes as to any pipe.
  const int flags = ::fcntl(fds[1], F_GETFL);
  ::fcntl(fds[1], F_SETFL, flags & ~O_NONBLOCK);
  return 0;
}

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnAttributes {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  SpawnAttributes() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnAttributes() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

}  // namespace

SpawnResult spawnInterpreter(const std::string& interpreter, const QString& script, OutputCapture capture) {
  Pipe out;
  Pipe err;
  // Only captured streams get a pipe and a dup2 action; an uncaptured stream keeps the host's own
  // descriptor in the child.
  if (capture.standardOutput) {
    if (const int e = makePipe(out)) return {std::nullopt, describeErrno(interpreter, e)};
  }
  if (capture.standardError) {
    if (const int e = makePipe(err)) return {std::nullopt, describeErrno(interpreter, e)};
  }

  SpawnAttributes spawn;
  // dup2 clears close-on-exec on the copy only: the child gets exactly these two.
  if (capture.standardOutput) posix_spawn_file_actions_adddup2(&spawn.actions, out.write.get(), STDOUT_FILENO);
  if (capture.standardError) posix_spawn_file_actions_adddup2(&spawn.actions, err.write.get(), STDERR_FILENO);

  sigset_t noSignals;
  sigemptyset(&noSignals);
  // An empty mask, so the child starts with nothing blocked even when the calling thread blocks
  // signals.
  posix_spawnattr_setsigmask(&spawn.attributes, &noSignals);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Handlers are reset by exec anyway; listing these also resets any the host ignores, which would
  // otherwise stay ignored in the child.
  for (const int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM}) {
    sigaddset(&defaults, signal);
  }
  posix_spawnattr_setsigdefault(&spawn.attributes, &defaults);
  // Group 0 makes the child's process id its group id, which signalProcessGroup relies on when it
  // signals -pid.
  posix_spawnattr_setpgroup(&spawn.attributes, 0);
  posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string path = interpreter;
  std::string flag = "-e";
  std::string text = script.toStdString();
  std::array<char*, 4> argv{path.data(), flag.data(), text.data(), nullptr};

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &spawn.actions, &spawn.attributes, argv.data(), environ);
  // posix_spawn returns the error number itself rather than setting errno.
  if (rc != 0) return {std::nullopt, describeErrno(interpreter, rc)};

  SpawnedChild child;
  child.pid = pid;
  child.standardOutput = std::move(out.read);
  child.standardError = std::move(err.read);
  return {std::move(child), {}};
}

// Reads until the pipe is empty (EAGAIN, returns true) or at its end or failed (returns false).
// For example, with limit 10, 8 bytes held and 5 read, room is 2, so 2 are kept and overflowed is
// set. A limit of 0 discards everything read.
bool drainAvailable(int fd, QByteArray& into, qsizetype limit, bool* overflowed) {
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      const qsizetype room = std::max<qsizetype>(0, limit - into.size());
      const qsizetype kept = std::min<qsizetype>(room, n);
      into.append(buffer, kept);
      if (kept < n && overflowed) *overflowed = true;
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

bool hasEnded(pid_t pid) {
  siginfo_t info{};
  // ECHILD (already reaped, or not our child) counts as ended. With WNOHANG, a child still running
  // leaves si_pid at 0.
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid != 0;
}

int reapChild(pid_t pid) {
  int status = 0;
  // Retries only on EINTR; any other failure leaves status at 0, so the result is 0.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return exitStatusOf(status);
}

void signalProcessGroup(pid_t pid, int signal) {
  ::kill(-pid, signal);
  ::kill(pid, signal);
}

// Exit codes and signal numbers share one range, so 15 can mean exit(15) or SIGTERM. Statuses that
// are neither, such as stopped, give -1.
int exitStatusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return WTERMSIG(waitStatus);
  return -1;
}

}  // namespace host::scripting
