/*
 * Tests ScriptedSystemActions, readOutputVolume and callLockEntryPoint. CannedRunner replaces the
 * ScriptRunner, so a volume read sees a fixed output and async scripts are only recorded. The
 * power actions go through SimulatedDesktop's in-process scripting, which records each source and
 * fails any source listed under "errors". The last two tests go through HostFixture's channel
 * instead: the lock entry point is loaded at run time with dlopen, and the final test reaches the
 * real interpreter through StandInDesktop.
 */
#include "host/scripting/scripted_system_actions.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "host/scripting/lock_entry_point.h"
#include "host/scripting/output_volume.h"
#include "tests/host/host_fixture.h"
#include "tests/host/scripting/script_test_support.h"

namespace host::testing {
namespace {

using nlohmann::json;

// Answers the synchronous runner with a fixed output and records every script.
class CannedRunner final : public scripting::ScriptRunner {
 public:
  QString output;
  QStringList asyncScripts;
  QString runOsascriptSync(const QString&) override { return output; }
  // The timed run is never used here, so it returns nothing.
  std::optional<QString> runOsascript(const QString&, double, bool) override { return std::nullopt; }
  void runOsascriptAsync(const QString& script) override { asyncScripts.push_back(script); }
};

// A single sign and surrounding whitespace are accepted. Any output that does not parse wholly as
// an int64 gives 50: empty, words, decimals, trailing letters, two signs or overflow. Both int64
// bounds parse.
TEST(OutputVolume, ReadsAWholeNumberOrFifty) {
  const struct {
    const char* output;
    std::int64_t volume;
  } cases[] = {
      {"37\n", 37},
      {"+5", 5},
      {"-3", -3},
      {" 120 \n", 120},
      {"", 50},
      {"   \n", 50},
      {"loud", 50},
      {"12.5", 50},
      {"12abc", 50},
      {"+-5", 50},
      {"12345678901234567890", 50},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"１２", 50},  // full-width digits are not ASCII digits
  };
  CannedRunner runner;
  for (const auto& c : cases) {
    runner.output = QString::fromUtf8(c.output);
    // The failure message names the output that failed.
    EXPECT_EQ(scripting::readOutputVolume(runner), c.volume) << c.output;
  }
}

TEST(SystemActions, VolumeScriptsAreStartedAndNotAwaited) {
  auto runner = std::make_shared<CannedRunner>();
  platform::SimulatedDesktop desktop;
  scripting::ScriptedSystemActions actions(runner, desktop.inProcessScripting());
  // Each action only queues its script. The +10 or -10 change is done inside the script itself.
  actions.volumeUp();
  actions.volumeDown();
  actions.volumeMute();
  EXPECT_EQ(runner->asyncScripts,
            (QStringList{QStringLiteral("set volume output volume (output volume of (get volume settings) + 10)"),
                         QStringLiteral("set volume output volume (output volume of (get volume settings) - 10)"),
                         QStringLiteral("set volume output muted (not (output muted of (get volume settings)))")}));
}

TEST(SystemActions, PowerScriptsRunInProcessAndPrintTheirOutcome) {
  auto runner = std::make_shared<CannedRunner>();
  platform::SimulatedDesktop desktop;
  // The restart source is made to fail with the given text, while sleep and shut down succeed.
  desktop.configure(json{{"inProcessScripting",
                          {{"errors", {{"tell application \"System Events\" to restart", "{NSAppleScriptErrorNumber = -1743}"}}}}}});
  ConsoleCapture console;
  scripting::ScriptedSystemActions actions(runner, desktop.inProcessScripting());
  actions.sleepSystem();
  actions.shutdownSystem();
  actions.restartSystem();
  EXPECT_EQ(desktop.simulatedInProcessScripting().executedSources(),
            (QStringList{QStringLiteral("tell application \"System Events\" to sleep"),
                         QStringLiteral("tell application \"System Events\" to shut down"),
                         QStringLiteral("tell application \"System Events\" to restart")}));
  EXPECT_EQ(console.lines(),
            (QStringList{QStringLiteral("✅ AppleScript Executed: tell application \"System Events\" to sleep"),
                         QStringLiteral("✅ AppleScript Executed: tell application \"System Events\" to shut down"),
                         QStringLiteral("❌ AppleScript Execution Error: {NSAppleScriptErrorNumber = -1743}")}));
  // Power actions never touch the runner.
  EXPECT_TRUE(runner->asyncScripts.isEmpty());
}

TEST(LockEntryPoint, IsCalledOnlyWhenTheProcessHasIt) {
  HostFixture host;
  ConsoleCapture console;
  // Before the library is loaded the entry point is absent. The call reports false, and lockScreen
  // still answers null without logging.
  EXPECT_FALSE(scripting::callLockEntryPoint());
  EXPECT_EQ(host.call("lockScreen").value(), engine::Value(nullptr));

  const QString library = qEnvironmentVariable("GLIDEX_BIN_DIR") + QStringLiteral("/libglidex_fake_lock_entry.so");
  // RTLD_GLOBAL makes the library's symbols visible to later lookups elsewhere in the process.
  void* handle = ::dlopen(library.toUtf8().constData(), RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  const auto calls = reinterpret_cast<int (*)()>(::dlsym(handle, "glidexFakeLockCalls"));
  ASSERT_NE(calls, nullptr);

  EXPECT_EQ(host.call("lockScreen").value(), engine::Value(nullptr));
  // The library's counter shows that lockScreen reached the entry point once, and the direct call
  // makes it two.
  EXPECT_EQ(calls(), 1);
  EXPECT_TRUE(scripting::callLockEntryPoint());
  EXPECT_EQ(calls(), 2);
  ::dlclose(handle);
  EXPECT_TRUE(console.lines().isEmpty());
}

TEST(SystemActions, ChannelRowsReachTheInterpreterAndTheDesktop) {
  StandInDesktop standIn(json{{"volume", {{"level", 42}}}});
  HostFixture host;
  EXPECT_EQ(host.call("getVolumeLevel").value(), engine::Value(42));
  for (const char* method : {"volumeUp", "volumeDown", "volumeMute"}) {
    EXPECT_EQ(host.call(method).value(), engine::Value(nullptr)) << method;
  }
  EXPECT_EQ(host.call("sleepSystem").value(), engine::Value(nullptr));
  // Four scripts are expected: the volume read and the three volume changes. sleepSystem runs
  // in-process and does not reach the interpreter.
  EXPECT_TRUE(processEventsUntil([&] { return standIn.scripts().size() == 4; }));
  const auto scripts = standIn.scripts();
  // getVolumeLevel waits for its answer, so its script is always first.
  EXPECT_EQ(scripts.front(), "output volume of (get volume settings)");
  // The three volume scripts start one after the other and end in any order.
  EXPECT_EQ(std::set<std::string>(scripts.begin() + 1, scripts.end()),
            (std::set<std::string>{"set volume output volume (output volume of (get volume settings) + 10)",
                                   "set volume output volume (output volume of (get volume settings) - 10)",
                                   "set volume output muted (not (output muted of (get volume settings)))"}));
  EXPECT_EQ(host.desktop->simulatedInProcessScripting().executedSources(),
            QStringList{QStringLiteral("tell application \"System Events\" to sleep")});
}

}  // namespace
}  // namespace host::testing
