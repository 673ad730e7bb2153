#include "host/scripting/osascript_runner.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "host/host_console.h"
#include "host/scripting/child_process.h"
#include "host/scripting/script_output.h"

namespace host::scripting {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(20);
// A time-out longer than this is as good as none (and keeps the clock arithmetic finite).
constexpr double kLongestTimeoutSeconds = 7 * 24 * 3600.0;

// A descriptor that becomes readable when the child ends, so the end is seen at
// once; without one the loop looks every 20 ms.
UniqueFd openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) return UniqueFd(static_cast<int>(fd));
#endif
  return {};
}

// A running child and what it has written so far.
struct RunningChild {
  explicit RunningChild(SpawnedChild started) : child(std::move(started)), pidFd(openPidFd(child.pid)) {}

  SpawnedChild child;
  UniqueFd pidFd;
  QByteArray output;
  bool outputOverflowed = false;
  QByteArray discardedErrors;

  // Waits for readable output or the child's end, at most `wait`; reads what came.
  void pump(std::chrono::milliseconds wait, qsizetype outputLimit) {
    pollfd fds[3];
    nfds_t count = 0;
    if (child.standardOutput.valid()) fds[count++] = {child.standardOutput.get(), POLLIN, 0};
    if (child.standardError.valid()) fds[count++] = {child.standardError.get(), POLLIN, 0};
    if (pidFd.valid()) fds[count++] = {pidFd.get(), POLLIN, 0};
    ::poll(fds, count, static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count())));
    drain(outputLimit);
  }

  void drain(qsizetype outputLimit) {
    if (child.standardOutput.valid() &&
        !drainAvailable(child.standardOutput.get(), output, outputLimit, &outputOverflowed)) {
      child.standardOutput.reset();
    }
    // Read and dropped: a child that writes much to its error output must not stall.
    if (child.standardError.valid() && !drainAvailable(child.standardError.get(), discardedErrors, 0)) {
      child.standardError.reset();
    }
  }
};

}  // namespace

OsascriptRunner::OsascriptRunner(QString interpreterPath) : OsascriptRunner(std::move(interpreterPath), Options{}) {}

OsascriptRunner::OsascriptRunner(QString interpreterPath, Options options)
    : interpreter_(interpreterPath.toStdString()), options_(options), reaper_(options.terminateGrace) {}

QString OsascriptRunner::runOsascriptSync(const QString& script) {
  SpawnResult spawned = spawnInterpreter(interpreter_, script, {.standardOutput = true, .standardError = false});
  if (!spawned.child) return {};
  RunningChild running(std::move(*spawned.child));

  // Until the output ends, or the child ends (a grandchild may hold the pipe open).
  bool ended = false;
  while (running.child.standardOutput.valid()) {
    ended = hasEnded(running.child.pid);
    if (ended) {
      running.drain(options_.outputLimit);
      break;
    }
    running.pump(running.pidFd.valid() ? std::chrono::milliseconds(-1) : kPollInterval, options_.outputLimit);
  }
  if (ended || hasEnded(running.child.pid)) {
    reapChild(running.child.pid);
  } else {
    reaper_.watch(running.child.pid, {}, {});
  }
  if (running.outputOverflowed) return {};
  return decodeStrictUtf8(running.output).value_or(QString());
}

std::optional<QString> OsascriptRunner::runOsascript(const QString& script, double timeoutSeconds,
                                                     bool keepEdgeTabs) {
  SpawnResult spawned = spawnInterpreter(interpreter_, script, {.standardOutput = true, .standardError = true});
  if (!spawned.child) {
    console::warning(QStringLiteral("Could not launch osascript: ") + spawned.error);
    return std::nullopt;
  }
  RunningChild running(std::move(*spawned.child));

  const double boundedTimeout = std::isnan(timeoutSeconds) ? 0.0 : std::clamp(timeoutSeconds, 0.0, kLongestTimeoutSeconds);
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(boundedTimeout));

  bool ended = hasEnded(running.child.pid);
  while (!ended) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    running.pump(running.pidFd.valid() ? remaining : std::min(remaining, std::chrono::milliseconds(kPollInterval)),
                 options_.outputLimit);
    ended = hasEnded(running.child.pid);
  }

  if (!ended) {
    ::kill(-running.child.pid, SIGTERM);
    ::kill(running.child.pid, SIGTERM);
    console::warning(QStringLiteral("AppleScript timed out after ") + formatSeconds(timeoutSeconds) +
                     QStringLiteral("s"));
    reaper_.killAfterGrace(running.child.pid);
    return std::nullopt;
  }

  running.drain(options_.outputLimit);
  if (reapChild(running.child.pid) != 0) return std::nullopt;
  if (running.outputOverflowed) return std::nullopt;
  const std::optional<QString> text = decodeStrictUtf8(running.output);
  if (!text) return std::nullopt;
  return trimScriptOutput(*text, keepEdgeTabs);
}

void OsascriptRunner::runOsascriptAsync(const QString& script) {
  SpawnResult spawned = spawnInterpreter(interpreter_, script, {.standardOutput = false, .standardError = true});
  if (!spawned.child) {
    console::warning(QStringLiteral("Could not launch osascript: ") + spawned.error);
    return;
  }
  reaper_.watch(spawned.child->pid, std::move(spawned.child->standardError), [](int status, const QByteArray& errors) {
    if (status == 0) return;
    // The error output is data: appended as it is, never used as a format.
    console::warning(QStringLiteral("AppleScript failed (status ") + QString::number(status) + QStringLiteral("): ") +
                     decodeStrictUtf8(errors).value_or(QString()));
  });
}

}  // namespace host::scripting
