/*
 * Tests OsascriptRunner by running the interpreter from standInInterpreter() against rules written
 * into a StandInDesktop config, then checking the returned text, the console lines, the elapsed
 * time and what is left in /proc. The script's trace line gives its pid, which the /proc helpers
 * use. reapedWithin polls kill(pid, 0), processesRunning matches command lines, and descriptorsOf
 * reads fd links. The same file checks formatSeconds and decodeStrictUtf8.
 */
#include "host/scripting/osascript_runner.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <map>
#include <vector>
#include <set>

#include "host/scripting/script_output.h"
#include "tests/host/scripting/script_test_support.h"

namespace host::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using scripting::OsascriptRunner;
using Clock = std::chrono::steady_clock;

// With a config that holds {"volume": {"level": 37}}, this script answers "37".
constexpr const char* kVolumeReading = "output volume of (get volume settings)";

// Sets a terminateGrace of 100ms. The timeout test with a script that ignores SIGTERM still
// expects an answer within 250ms of the 0.5s limit.
OsascriptRunner::Options quickGrace() {
  OsascriptRunner::Options options;
  options.terminateGrace = 100ms;
  return options;
}

// Wraps one rule in {"interpreter": {"rules": [rule]}}, the config shape whose rule sets the
// interpreter's output, status, delay and children.
json withRule(json rule) { return json{{"interpreter", {{"rules", json::array({std::move(rule)})}}}}; }

// Waits until the process is gone entirely: a zombie still answers signal 0.
bool reapedWithin(long pid, std::chrono::milliseconds timeout) {
  if (pid <= 0) return false;  // no pid in the trace: never signal a group or every process
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    // Signal 0 only checks whether the pid exists. Success or EPERM keeps the loop polling, and
    // only ESRCH counts as gone.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Gives -1 when the trace is empty or its last line has no "pid", so reapedWithin then returns
// false.
long lastScriptPid(const StandInDesktop& desktop) {
  const auto lines = desktop.trace();
  return lines.empty() ? -1 : lines.back().value("pid", -1L);
}

// The count includes the descriptor opendir holds and the "." and ".." entries, so only a
// comparison between two calls means anything.
int openDescriptorCount() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir)) ++count;
    ::closedir(dir);
  }
  return count;
}

// Waits until the script's trace line is there and gives its process id.
long waitForScriptPid(const StandInDesktop& desktop, const std::string& script,
                      std::chrono::milliseconds timeout = 5s) {
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    for (const auto& line : desktop.trace()) {
      // Only an exact match of the "script" field counts. A trace line without "pid" still ends
      // the wait, with -1.
      if (line.value("script", "") == script) return line.value("pid", -1L);
    }
    std::this_thread::sleep_for(5ms);
  }
  return -1;
}

// The processes that still run the script: the interpreter and any child it
// forked, found by their command line, whatever their process group.
std::vector<pid_t> processesRunning(const std::string& script) {
  std::vector<pid_t> found;
  // cmdline separates arguments with NUL. QByteArray("-e", 3) keeps the terminator, so the needle
  // matches exactly the argument pair "-e" then the script, e.g. "-e\0first script\0".
  const QByteArray needle = QByteArray("-e", 3) + QByteArray::fromStdString(script) + QByteArray(1, '\0');
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool isPid = false;
    const long pid = entry.toLong(&isPid);
    // Skips entries of /proc that are not numbers, such as "self".
    if (!isPid) continue;
    QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(entry));
    // A zombie, which has ended, has an empty command line.
    if (commandLine.open(QIODevice::ReadOnly) && commandLine.readAll().contains(needle)) {
      // A process that ends between the listing and the open fails the open and is left out.
      found.push_back(static_cast<pid_t>(pid));
    }
  }
  return found;
}

bool noneRunningWithin(const std::string& script, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    if (processesRunning(script).empty()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Ends whatever a test left running (a child holding a pipe).
void endAllRunning(const std::string& script) {
  // SIGKILL also ends children that ignore SIGTERM. Failures are ignored because this only cleans
  // up.
  for (const pid_t pid : processesRunning(script)) ::kill(pid, SIGKILL);
}

// What each of the process's descriptors refers to ("pipe:[1234]", a path...), by number.
std::map<int, QString> descriptorsOf(long pid) {
  std::map<int, QString> found;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return found;
  while (const dirent* entry = ::readdir(dir)) {
    // Skips "." and "..".
    if (entry->d_name[0] == '.') continue;
    char target[256];
    const ssize_t length = ::readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target);
    // The entry name is the descriptor number, and the link text is what it refers to.
    if (length > 0) found[std::atoi(entry->d_name)] = QString::fromUtf8(target, static_cast<qsizetype>(length));
  }
  ::closedir(dir);
  return found;
}

// expected std::nullopt means runOsascript must return nothing. keepEdgeTabs is passed as its
// third argument.
struct RunCase {
  const char* name;
  json rule;
  bool keepEdgeTabs;
  std::optional<std::string> expected;
};

class RunOsascriptTable : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunOsascriptTable, GivesTheTrimmedOutputOrNothing) {
  const RunCase& c = GetParam();
  StandInDesktop desktop(withRule(c.rule));
  OsascriptRunner runner(standInInterpreter(), quickGrace());
  const auto result = runner.runOsascript(QString::fromUtf8(kVolumeReading), 5.0, c.keepEdgeTabs);
  if (c.expected) {
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->toStdString(), *c.expected);
  } else {
    EXPECT_FALSE(result.has_value());
  }
  // Each case also requires that the child is reaped within 1s of the return.
  EXPECT_TRUE(reapedWithin(lastScriptPid(desktop), 1s));
}

// A nonzero status or invalid UTF-8 gives nothing even with output present. Whitespace-only output
// gives an empty string, not nothing. With keepEdgeTabs false, "\t A\tB \t\n" trims to "A\tB", and
// with true only the newline goes. 200000 bytes must be read while the child writes them, and a
// grandchild living 3s must not hold the answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunOsascriptTable,
    ::testing::Values(RunCase{"answer", json{{"stdout", "37\n"}}, false, "37"},
                      RunCase{"status1", json{{"stdout", "37\n"}, {"status", 1}}, false, std::nullopt},
                      RunCase{"whitespaceOnly", json{{"stdout", " \n\t  \r\n"}}, false, ""},
                      RunCase{"invalidUtf8", json{{"stdout", "ok"}, {"invalidUtf8", true}}, false, std::nullopt},
                      RunCase{"edgeTabsTrimmed", json{{"stdout", "\t A\tB \t\n"}}, false, "A\tB"},
                      RunCase{"edgeTabsKept", json{{"stdout", "\t A\tB \t\n"}}, true, "\t A\tB \t"},
                      RunCase{"moreThanAPipeHolds", json{{"stdout", "\n"}, {"stdoutBytes", 200000}}, false,
                              std::string(200000, 'a')},
                      RunCase{"grandchildHoldsThePipe", json{{"stdout", "done\n"}, {"grandchildSeconds", 3}}, false,
                              "done"}),
    [](const auto& info) { return std::string(info.param.name); });

class RunOsascriptTimeout : public ::testing::TestWithParam<bool> {};

TEST_P(RunOsascriptTimeout, ReturnsNothingAtTheLimitAndTheChildIsReaped) {
  const bool ignoresTerminate = GetParam();
  // A 5s delay lies far past the 0.5s limit given below.
  StandInDesktop desktop(withRule(json{{"delay", 5}, {"stdout", "late\n"}, {"ignoreSigterm", ignoresTerminate}}));
  ConsoleCapture console;
  OsascriptRunner runner(standInInterpreter(), quickGrace());

  const auto start = Clock::now();
  const auto result = runner.runOsascript(QString::fromUtf8(kVolumeReading), 0.5, false);
  const auto elapsed = Clock::now() - start;

  EXPECT_FALSE(result.has_value());
  // The runner waits the whole limit. The grace and the reaping must then fit within the next
  // 250ms, even when SIGTERM is ignored.
  EXPECT_GE(elapsed, 500ms);
  EXPECT_LT(elapsed, 500ms + 250ms);
  // Exactly one console line is expected, and nothing is reported for the ended child itself.
  EXPECT_EQ(console.lines(), QStringList{QStringLiteral("⚠️ AppleScript timed out after 0.5s")});
  EXPECT_TRUE(reapedWithin(lastScriptPid(desktop), 2s));
}

INSTANTIATE_TEST_SUITE_P(SigtermHonouredOrIgnored, RunOsascriptTimeout, ::testing::Bool());

// A timed-out script's own children go with it, also one that ignores SIGTERM
// while the script itself honours it (or ignores it too).
class RunOsascriptTimeoutWithChildren : public ::testing::TestWithParam<bool> {};

TEST_P(RunOsascriptTimeoutWithChildren, NoChildOfTheScriptOutlivesIt) {
  const bool scriptIgnoresTerminate = GetParam();
  // The test's own pid and the parameter go into the script, so processesRunning finds only this
  // run's processes.
  const std::string script = "return \"timed out " + std::to_string(::getpid()) + " " +
                             std::to_string(scriptIgnoresTerminate) + "\"";
  // Both the script and its grandchild would live 30s. The grandchild always ignores SIGTERM, and
  // the script does so only for the parameter true.
  StandInDesktop desktop(withRule(json{{"delay", 30},
                                       {"stdout", "late\n"},
                                       {"ignoreSigterm", scriptIgnoresTerminate},
                                       {"grandchildSeconds", 30},
                                       {"grandchildIgnoresSigterm", true}}));
  ConsoleCapture console;
  OsascriptRunner runner(standInInterpreter(), quickGrace());
  EXPECT_FALSE(runner.runOsascript(QString::fromStdString(script), 0.5, false).has_value());
  // Polls for up to 5s because signalled processes need time to exit.
  EXPECT_TRUE(noneRunningWithin(script, 5s)) << processesRunning(script).size() << " of the script's processes still run";
  // Kills anything left over, so a failure does not leave 30s processes behind.
  endAllRunning(script);
}

INSTANTIATE_TEST_SUITE_P(ScriptHonoursOrIgnoresSigterm, RunOsascriptTimeoutWithChildren, ::testing::Bool());

// A child the script leaves behind holding its output pipes does not hold the
// answer: each command answers as soon as the script itself has ended, far within
// the child's life, on every path.
TEST(OsascriptRunner, AChildHoldingTheOutputPipesDoesNotDelayTheAnswer) {
  constexpr auto kChildLife = 20s;
  constexpr auto kPrompt = 5s;  // generous; a script alone answers in milliseconds
  const std::string script = "return \"held pipes " + std::to_string(::getpid()) + "\"";
  // The grandchild lives 20s, so any wait for it would break the 5s bound on each answer.
  StandInDesktop desktop(withRule(json{{"stdout", "done\n"}, {"status", 0}, {"grandchildSeconds", 20}}));
  ConsoleCapture console;
  OsascriptRunner runner(standInInterpreter(), quickGrace());

  // The second round also shows that the first round's lingering grandchildren do not hold up
  // later runs.
  for (int round = 0; round < 2; ++round) {
    auto start = Clock::now();
    EXPECT_EQ(runner.runOsascript(QString::fromStdString(script), 60.0, false), QStringLiteral("done"));
    EXPECT_LT(Clock::now() - start, kPrompt) << "the timed run waited for the child (" << round << ")";

    start = Clock::now();
    // The plain run keeps the trailing newline that the timed run trims.
    EXPECT_EQ(runner.runOsascriptSync(QString::fromStdString(script)), QStringLiteral("done\n"));
    EXPECT_LT(Clock::now() - start, kPrompt) << "the plain run waited for the child (" << round << ")";
  }

  // rewrite writes the same file that the environment names, so the next script reads the failing
  // rule.
  desktop.rewrite(withRule(json{{"stdout", ""}, {"stderr", "failed\n"}, {"status", 1}, {"grandchildSeconds", 20}}));
  const auto start = Clock::now();
  runner.runOsascriptAsync(QString::fromStdString(script));
  EXPECT_TRUE(console.waitForLineStartingWith(QStringLiteral("⚠️ AppleScript failed"), kPrompt))
      << "the failure was reported only when the child let go of the pipe";
  EXPECT_LT(Clock::now() - start, kChildLife);
  endAllRunning(script);
}

// Every pipe to a script is closed on exec: a script (and so anything it starts)
// holds only its own standard streams, never the runner's end of its own pipe nor
// another running script's pipes.
TEST(OsascriptRunner, AScriptInheritsNoOtherPipeOfTheRunner) {
  const std::string first = "first script";
  const std::string second = "second script";
  // Both scripts wait 30s, so both are alive while their descriptors are read.
  StandInDesktop desktop(withRule(json{{"delay", 30}, {"stdout", ""}}));
  OsascriptRunner runner(standInInterpreter(), quickGrace());
  runner.runOsascriptAsync(QString::fromStdString(first));
  const long firstPid = waitForScriptPid(desktop, first);
  // The timed run blocks, so it runs on its own thread. Its 3s limit ends the second script before
  // join returns.
  std::thread timed([&] { runner.runOsascript(QString::fromStdString(second), 3.0, false); });
  const long secondPid = waitForScriptPid(desktop, second);
  ASSERT_GT(firstPid, 0);
  ASSERT_GT(secondPid, 0);

  const auto firstFds = descriptorsOf(firstPid);
  const auto secondFds = descriptorsOf(secondPid);
  // The runner's pipes: the first script's error output (its output is the host's
  // own) and both of the second's.
  std::set<QString> scriptPipes;
  // Gathers the pipe identities ("pipe:[inode]") of the first script's error stream and both
  // streams of the second.
  for (const auto& [fds, stream] : {std::pair{&firstFds, STDERR_FILENO}, std::pair{&secondFds, STDOUT_FILENO},
                                    std::pair{&secondFds, STDERR_FILENO}}) {
    const auto it = fds->find(stream);
    if (it != fds->end() && it->second.startsWith(QStringLiteral("pipe:"))) scriptPipes.insert(it->second);
  }
  // Three distinct pipes show that each of these streams is a pipe of the runner.
  EXPECT_EQ(scriptPipes.size(), 3u);
  for (const auto& [pid, fds] : {std::pair{firstPid, firstFds}, std::pair{secondPid, secondFds}}) {
    for (const auto& [fd, target] : fds) {
      // Descriptors 0 to 2 are the script's own streams. Any higher descriptor that points at one
      // of these pipes would be an inherited copy.
      if (fd <= STDERR_FILENO) continue;
      EXPECT_FALSE(scriptPipes.contains(target)) << "script " << pid << " holds " << fd << " -> " << target.toStdString();
    }
  }
  timed.join();
}

TEST(OsascriptRunner, RunsTheInterpreterWithDashEAndTheWholeScript) {
  // A config without rules lets the volume level answer the reading script.
  StandInDesktop desktop(json{{"volume", {{"level", 37}}}});
  OsascriptRunner runner(standInInterpreter());
  EXPECT_EQ(runner.runOsascript(QString::fromUtf8(kVolumeReading), 5.0, false), QStringLiteral("37"));
  const std::string multiLine = "tell application \"VLC\"\n  try\n    if playing then return \"true\"\n  end try\nend tell\nreturn \"false\"";
  EXPECT_EQ(runner.runOsascript(QString::fromStdString(multiLine), 5.0, false), QStringLiteral("false"));
  // The multi-line script reaches the interpreter whole, newlines included, as one argument after
  // -e.
  EXPECT_EQ(desktop.scripts(), (std::vector<std::string>{kVolumeReading, multiLine}));
}

TEST(OsascriptRunner, SyncRunnerReturnsTheOutputUntrimmedOrEmpty) {
  StandInDesktop desktop(json{{"volume", {{"level", 37}}}});
  OsascriptRunner runner(standInInterpreter());
  EXPECT_EQ(runner.runOsascriptSync(QString::fromUtf8(kVolumeReading)), QStringLiteral("37\n"));

  desktop.rewrite(withRule(json{{"stdout", "12\n"}, {"status", 3}}));
  EXPECT_EQ(runner.runOsascriptSync(QString::fromUtf8(kVolumeReading)), QStringLiteral("12\n"));  // status ignored

  desktop.rewrite(withRule(json{{"stdout", "12"}, {"invalidUtf8", true}}));
  // Invalid UTF-8 gives an empty string rather than partly decoded text.
  EXPECT_EQ(runner.runOsascriptSync(QString::fromUtf8(kVolumeReading)), QString());

  desktop.rewrite(withRule(json{{"stdout", "\n"}, {"stdoutBytes", 100000}}));
  // 100000 bytes plus the newline, untrimmed, gives 100001.
  EXPECT_EQ(runner.runOsascriptSync(QString::fromUtf8(kVolumeReading)).size(), 100001);
  EXPECT_TRUE(reapedWithin(lastScriptPid(desktop), 1s));
}

TEST(OsascriptRunner, AsyncFailureLogsTheStatusAndTheErrorOutputAsData) {
  // The "%1" and "%s" in the error output must come through unchanged in the console line.
  StandInDesktop desktop(withRule(json{{"stderr", "boom %1 %s\n"}, {"status", 1}, {"stdout", ""}}));
  ConsoleCapture console;
  OsascriptRunner runner(standInInterpreter());
  const auto start = Clock::now();
  runner.runOsascriptAsync(QString::fromUtf8(kVolumeReading));
  // The async call returns at once and does not wait for the child.
  EXPECT_LT(Clock::now() - start, 200ms);
  ASSERT_TRUE(console.waitForLineStartingWith(QStringLiteral("⚠️ AppleScript failed")));
  // The line has the form "(status N): " followed by the error output verbatim, including its
  // newline.
  EXPECT_EQ(console.lines(), QStringList{QStringLiteral("⚠️ AppleScript failed (status 1): boom %1 %s\n")});
  EXPECT_TRUE(reapedWithin(lastScriptPid(desktop), 1s));
}

TEST(OsascriptRunner, AsyncFailureLineIsExact) {
  StandInDesktop desktop(withRule(json{{"stderr", "boom\n"}, {"status", 1}, {"stdout", ""}}));
  ConsoleCapture console;
  OsascriptRunner runner(standInInterpreter());
  runner.runOsascriptAsync(QString::fromUtf8(kVolumeReading));
  ASSERT_TRUE(console.waitForLineStartingWith(QStringLiteral("⚠️ AppleScript failed")));
  EXPECT_EQ(console.lines(), QStringList{QStringLiteral("⚠️ AppleScript failed (status 1): boom\n")});
}

TEST(OsascriptRunner, AsyncSuccessLogsNothingAndTheChildIsReaped) {
  StandInDesktop desktop;
  ConsoleCapture console;
  OsascriptRunner runner(standInInterpreter());
  // Uses the default StandInDesktop config, then polls until the trace shows the one script.
  runner.runOsascriptAsync(QStringLiteral("set volume output muted (not (output muted of (get volume settings)))"));
  const auto end = Clock::now() + 5s;
  while (desktop.scripts().empty() && Clock::now() < end) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(desktop.scripts().size(), 1u);
  EXPECT_TRUE(reapedWithin(lastScriptPid(desktop), 2s));
  EXPECT_TRUE(console.lines().isEmpty());
}

TEST(OsascriptRunner, MissingInterpreterIsALaunchFailure) {
  ConsoleCapture console;
  // No file exists at this path, so no run can start.
  OsascriptRunner runner(QStringLiteral("/nonexistent/osascript"));
  EXPECT_EQ(runner.runOsascriptSync(QString::fromUtf8(kVolumeReading)), QString());
  EXPECT_FALSE(runner.runOsascript(QString::fromUtf8(kVolumeReading), 1.5, false).has_value());
  runner.runOsascriptAsync(QString::fromUtf8(kVolumeReading));
  const QStringList lines = console.lines();
  // The three calls together give exactly two console lines, each naming the path.
  ASSERT_EQ(lines.size(), 2);
  for (const QString& line : lines) {
    EXPECT_TRUE(line.startsWith(QStringLiteral("⚠️ Could not launch osascript: /nonexistent/osascript: "))) << line.toStdString();
  }
}

TEST(OsascriptRunner, DestroyingTheRunnerEndsAndReapsRunningChildren) {
  StandInDesktop desktop(withRule(json{{"delay", 30}, {"ignoreSigterm", true}, {"stdout", ""}}));
  ConsoleCapture console;
  // The count taken before the runner exists is compared after its destruction to show that its
  // pipes are closed.
  const int descriptorsBefore = openDescriptorCount();
  {
    OsascriptRunner runner(standInInterpreter(), quickGrace());
    runner.runOsascriptAsync(QString::fromUtf8(kVolumeReading));
    // Gives the async script time to start before the timed run.
    std::this_thread::sleep_for(50ms);
    // The second run times out at 0.3s. The runner is then destroyed while the async script still
    // runs, ignoring SIGTERM.
    EXPECT_FALSE(runner.runOsascript(QString::fromUtf8(kVolumeReading), 0.3, false).has_value());
  }
  // The timed-out script may be ended before it wrote its trace line.
  const auto lines = desktop.trace();
  ASSERT_GE(lines.size(), 1u);
  // After the destructor returns, each traced pid must be gone within 100ms.
  for (const auto& line : lines) EXPECT_TRUE(reapedWithin(line["pid"].get<long>(), 100ms));
  EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
}

TEST(OsascriptRunner, ManyThreadsRunAtOnce) {
  StandInDesktop desktop(json{{"volume", {{"level", 64}}}});
  OsascriptRunner runner(standInInterpreter());
  std::vector<std::thread> threads;
  // Atomic because eight threads increment it.
  std::atomic<int> answered = 0;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (runner.runOsascript(QString::fromUtf8(kVolumeReading), 5.0, false) == QStringLiteral("64")) ++answered;
    });
  }
  for (auto& t : threads) t.join();
  // All eight threads get "64", so concurrent runs do not mix their outputs.
  EXPECT_EQ(answered, 8);
}

// A whole number keeps ".0", and the int 3 is accepted as 3.0.
TEST(ScriptOutput, TimeoutTextIsTheShortestRoundTripWithAFraction) {
  EXPECT_EQ(scripting::formatSeconds(1.5), QStringLiteral("1.5"));
  EXPECT_EQ(scripting::formatSeconds(2.0), QStringLiteral("2.0"));
  EXPECT_EQ(scripting::formatSeconds(3), QStringLiteral("3.0"));
  EXPECT_EQ(scripting::formatSeconds(0.1), QStringLiteral("0.1"));
}

TEST(ScriptOutput, StrictUtf8RejectsOverlongsAndSurrogates) {
  EXPECT_EQ(scripting::decodeStrictUtf8(QByteArray("caf\xc3\xa9")), QStringLiteral("café"));
  EXPECT_FALSE(scripting::decodeStrictUtf8(QByteArray("\xc0\xaf")).has_value());
  EXPECT_FALSE(scripting::decodeStrictUtf8(QByteArray("\xed\xa0\x80")).has_value());
  EXPECT_FALSE(scripting::decodeStrictUtf8(QByteArray("\xe2\x82")).has_value());
}

}  // namespace
}  // namespace host::testing
