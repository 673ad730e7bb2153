// The simulated desktop's script interpreter: a stand-in for the system's
// interpreter, called as `vantor-sim-osascript -e <script>`. It appends each
// script to the simulated desktop's trace and answers the host's scripts from
// the desktop's configuration (GLIDEX_SIM_DESKTOP). Rules in the configuration
// can make it misbehave for tests:
//
//   "interpreter": {"rules": [{
//     "script": exact text | "scriptContains": part of it   (neither: every script)
//     "ignoreSigterm": true,        // keeps running when asked to terminate
//     "grandchildSeconds": 5,       // leaves a child holding both output pipes open
//     "grandchildIgnoresSigterm": true,  // that child keeps running when asked to terminate
//     "delay": 2.5,                 // seconds before answering
//     "stdout": "text", "stderr": "text", "status": 1,   // replace the answer's parts
//     "stdoutBytes": 100000,        // prints that many 'a' before the answer
//     "invalidUtf8": true           // ends the output with bytes that are not UTF-8
//   }]}
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "script_answers.h"

namespace {

using nlohmann::json;

json readDesktop() {
  const char* path = std::getenv("GLIDEX_SIM_DESKTOP");
  if (!path || !*path) return json::object();
  std::ifstream file(path);
  if (!file) return json::object();
  const json parsed = json::parse(file, nullptr, false);
  return parsed.is_object() ? parsed : json::object();
}

void writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void appendToTrace(const std::string& script) {
  const char* path = std::getenv("GLIDEX_SIM_TRACE");
  if (!path || !*path) return;
  json line = json::object();
  line["effect"] = "scriptRun";
  line["script"] = script;
  line["pid"] = static_cast<long>(::getpid());
  const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  writeAll(fd, text);  // one write: lines from several writers do not interleave
  ::close(fd);
}

const json* ruleFor(const json& desktop, const std::string& script) {
  const auto interpreter = desktop.find("interpreter");
  if (interpreter == desktop.end() || !interpreter->is_object()) return nullptr;
  const auto rules = interpreter->find("rules");
  if (rules == interpreter->end() || !rules->is_array()) return nullptr;
  for (const json& rule : *rules) {
    if (!rule.is_object()) continue;
    if (rule.contains("script") && rule["script"] != script) continue;
    if (rule.contains("scriptContains") &&
        (!rule["scriptContains"].is_string() ||
         script.find(rule["scriptContains"].get<std::string>()) == std::string::npos)) {
      continue;
    }
    return &rule;
  }
  return nullptr;
}

void sleepSeconds(double seconds) {
  if (!(seconds > 0) || !std::isfinite(seconds)) return;
  timespec remaining{static_cast<time_t>(seconds), static_cast<long>(std::fmod(seconds, 1.0) * 1e9)};
  while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

sim_interpreter::Answer answerFor(const std::string& script, const json& desktop) {
  for (const auto& kind : sim_interpreter::scriptKinds()) {
    if (auto answer = kind.answer(script, desktop)) return *answer;
  }
  return sim_interpreter::unknownScript();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "-e") != 0) {
    writeAll(STDERR_FILENO, "usage: vantor-sim-osascript -e <script>\n");
    return 2;
  }
  const std::string script = argv[2];
  const json desktop = readDesktop();
  appendToTrace(script);

  sim_interpreter::Answer answer = answerFor(script, desktop);
  if (const json* rule = ruleFor(desktop, script)) {
    if (rule->value("ignoreSigterm", false)) ::signal(SIGTERM, SIG_IGN);
    if (const double seconds = rule->value("grandchildSeconds", 0.0); seconds > 0 && ::fork() == 0) {
      if (rule->value("grandchildIgnoresSigterm", false)) ::signal(SIGTERM, SIG_IGN);
      sleepSeconds(seconds);
      ::_exit(0);
    }
    sleepSeconds(rule->value("delay", 0.0));
    if (rule->contains("stdout")) answer.output = rule->value("stdout", std::string());
    if (rule->contains("stderr")) answer.error = rule->value("stderr", std::string());
    if (rule->contains("status")) answer.status = rule->value("status", 0);
    if (const auto bytes = rule->value("stdoutBytes", std::size_t{0}); bytes > 0) {
      answer.output = std::string(bytes, 'a') + answer.output;
    }
    if (rule->value("invalidUtf8", false)) answer.output += "\xff\xfe";
  }
  writeAll(STDOUT_FILENO, answer.output);
  writeAll(STDERR_FILENO, answer.error);
  return answer.status;
}
