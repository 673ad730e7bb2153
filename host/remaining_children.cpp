#include "host/remaining_children.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/scripting/child_process.h"

namespace host {
namespace {

constexpr auto kPoll = std::chrono::milliseconds(10);

// The parent's pid in /proc/<pid>/stat: the second field after the command's closing parenthesis.
pid_t parentOf(const char* pid) {
  const std::string path = std::string("/proc/") + pid + "/stat";
  FILE* stat = std::fopen(path.c_str(), "re");
  if (!stat) return -1;
  char line[1024];
  const bool read = std::fgets(line, sizeof line, stat) != nullptr;
  std::fclose(stat);
  const char* end = read ? std::strrchr(line, ')') : nullptr;
  char state = 0;
  int parent = -1;
  if (!end || std::sscanf(end + 1, " %c %d", &state, &parent) != 2) return -1;
  return static_cast<pid_t>(parent);
}

std::vector<pid_t> childrenOfThisProcess() {
  std::vector<pid_t> children;
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (!proc) return children;
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    if (parentOf(entry->d_name) == self) children.push_back(static_cast<pid_t>(std::atol(entry->d_name)));
  }
  ::closedir(proc);
  return children;
}

// True once the child has ended and been reaped (here or by another thread).
bool reaped(pid_t pid) {
  const pid_t result = ::waitpid(pid, nullptr, WNOHANG);
  return result == pid || (result < 0 && errno == ECHILD);
}

}  // namespace

void endRemainingChildren(std::chrono::milliseconds grace) {
  std::vector<pid_t> children = childrenOfThisProcess();
  for (const pid_t pid : children) scripting::signalProcessGroup(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (!children.empty()) {
    std::erase_if(children, reaped);
    if (children.empty() || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPoll);
  }
  for (const pid_t pid : children) {
    scripting::signalProcessGroup(pid, SIGKILL);
    scripting::reapChild(pid);
  }
}

}  // namespace host
