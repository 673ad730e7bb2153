/*
 * Runs one background thread that owns every child handed to it. watch and killAfterGrace only
 * queue an entry under the mutex and wake the thread, which moves queued entries into its own list
 * and services each one on every tick until it is reaped. On destruction the stop flag is set; the
 * thread turns the remaining entries into terminating ones and returns only when its list is
 * empty, so the destructor's join waits until all of them are reaped.
 */
#include "host/scripting/child_reaper.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include "host/scripting/child_process.h"

namespace host::scripting {
namespace {

// The wait between passes while any entry exists; it bounds how late a reap or a post-grace
// SIGKILL can come.
constexpr auto kTick = std::chrono::milliseconds(20);

}  // namespace

ChildReaper::ChildReaper(std::chrono::milliseconds terminateGrace)
    : grace_(terminateGrace), thread_([this] { run(); }) {}

ChildReaper::~ChildReaper() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void ChildReaper::watch(pid_t pid, UniqueFd errorPipe, OnEnd onEnd) {
  Entry entry;
  entry.pid = pid;
  entry.errorPipe = std::move(errorPipe);
  entry.onEnd = std::move(onEnd);
  {
    const std::lock_guard lock(mutex_);
    incoming_.push_back(std::move(entry));
  }
  wake_.notify_all();
}

void ChildReaper::killAfterGrace(pid_t pid) {
  Entry entry;
  entry.pid = pid;
  entry.terminating = true;
  entry.killAt = std::chrono::steady_clock::now() + grace_;
  {
    const std::lock_guard lock(mutex_);
    incoming_.push_back(std::move(entry));
  }
  wake_.notify_all();
}

// Order matters: the pipe is drained first. When the child has ended, its group is killed while
// the zombie still holds the group id, and only then is the child reaped.
bool ChildReaper::service(Entry& entry, std::chrono::steady_clock::time_point now) {
  if (entry.errorPipe.valid() &&
      !drainAvailable(entry.errorPipe.get(), entry.errorOutput, kErrorOutputLimit)) {
    entry.errorPipe.reset();
  }
  if (hasEnded(entry.pid)) {
    // A terminated script's own children go with it.
    if (entry.terminating) signalProcessGroup(entry.pid, SIGKILL);
    const int status = reapChild(entry.pid);
    // What the child wrote before it ended is in the pipe now; a grandchild
    // holding the pipe open does not hold us.
    if (entry.errorPipe.valid()) drainAvailable(entry.errorPipe.get(), entry.errorOutput, kErrorOutputLimit);
    entry.errorPipe.reset();
    if (entry.onEnd) entry.onEnd(status, entry.errorOutput);
    return true;
  }
  // Repeated on every tick past killAt until the child is seen to have ended.
  if (entry.terminating && now >= entry.killAt) signalProcessGroup(entry.pid, SIGKILL);
  return false;
}

void ChildReaper::run() {
  std::vector<Entry> entries;
  bool stopping = false;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (entries.empty()) {
        // With nothing to service it sleeps until there is work or a stop; otherwise it wakes
        // after at most one tick.
        wake_.wait(lock, [this] { return stopping_ || !incoming_.empty(); });
      } else {
        wake_.wait_for(lock, kTick, [this] { return !incoming_.empty(); });
      }
      for (Entry& e : incoming_) entries.push_back(std::move(e));
      incoming_.clear();
      stopping = stopping_;
    }
    // Returns only when stopping with an empty list; children still alive keep the loop running.
    if (stopping && entries.empty()) return;

    const auto now = std::chrono::steady_clock::now();
    for (auto it = entries.begin(); it != entries.end();) {
      // Entries from killAfterGrace are already terminating and keep their own deadline.
      if (stopping && !it->terminating) {
        // Shutting down: nothing outlives the host. No log line for these.
        signalProcessGroup(it->pid, SIGTERM);
        it->terminating = true;
        it->killAt = now + grace_;
        // Cleared so no callback runs for children ended by shutdown.
        it->onEnd = nullptr;
      }
      it = service(*it, now) ? entries.erase(it) : it + 1;
    }
  }
}

}  // namespace host::scripting
