#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <optional>
#include <string>

#include "host/scripting/unique_fd.h"

namespace host::scripting {

// Which of the child's output streams go to a pipe of ours; the others stay the host's own.
struct OutputCapture {
  bool standardOutput = false;
  bool standardError = false;
};

// A started interpreter: its process id (also its process group) and the read
// ends of the captured streams, both non-blocking and closed on exec.
struct SpawnedChild {
  pid_t pid = -1;
  UniqueFd standardOutput;
  UniqueFd standardError;
};

struct SpawnResult {
  std::optional<SpawnedChild> child;
  QString error;  // why it could not be started, when it could not
};

// Starts `interpreter -e script` with the host's environment and working
// directory, no shell, in a process group of its own (so a time-out can end the
// script's own children too), with default signal handling and no blocked signals.
// Safe to call from several threads at once: every descriptor is created closed-on-exec.
SpawnResult spawnInterpreter(const std::string& interpreter, const QString& script, OutputCapture capture);

// Reads what a non-blocking pipe holds now into `into`, keeping at most `limit`
// bytes there (the rest is read and dropped, so the writer never blocks).
// Returns false once the pipe has reached its end or failed.
bool drainAvailable(int fd, QByteArray& into, qsizetype limit, bool* overflowed = nullptr);

// The child's exit status as the system reports it: the exit code, or the
// number of the signal that ended it.
int exitStatusOf(int waitStatus);

// Whether the child has ended, without reaping it: while it is a zombie its
// process id (and so its group id) cannot be reused, so the group may still be signalled.
bool hasEnded(pid_t pid);

// Reaps a child that has ended (waits when it has not) and returns its exit status.
int reapChild(pid_t pid);

// Signals a child that leads a process group of its own: the group (its own
// children are in it), then the child itself in case it left the group.
void signalProcessGroup(pid_t pid, int signal);

}  // namespace host::scripting
