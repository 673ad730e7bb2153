#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "engine/engine.h"
#include "host/host_runtime.h"
#include "host/platform/simulated/simulated_desktop.h"
#include "host/platform/x11/x11_pasteboard.h"
#include "tests/support/scoped_env.h"

namespace host::testing {
namespace {

using glidex::test::ScopedEnv;
using namespace std::chrono_literals;

// The host thread with its window, as the program runs it. The test's thread is
// the GUI thread; it runs no loop while it stops the runtime, as the program's
// GUI thread runs none once Quit or a signal has ended it.
class HostRuntimeStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime.start(engine, XdgAutostartEntry("VantorHost", "/x/VantorHost"),
                  [] { return std::make_shared<platform::SimulatedDesktop>(); });
  }

  // Runs work on the host thread and returns once it has begun.
  void beginOnHostThread(std::function<void()> work) {
    std::atomic<bool> begun{false};
    QMetaObject::invokeMethod(
        runtime.window().data(),
        [&begun, work = std::move(work)] {
          begun = true;
          work();
        },
        Qt::QueuedConnection);
    while (!begun) QThread::msleep(1);
  }

  QTemporaryDir config;
  ScopedEnv configHome{"XDG_CONFIG_HOME", config.path().toUtf8()};
  engine::Engine engine;
  HostRuntime runtime;
};

// A clipboard read waits for the GUI thread; stopping gives it up (it reads
// nothing) and the host thread ends, instead of each waiting for the other.
TEST_F(HostRuntimeStopTest, AClipboardReadWaitingForTheGuiThreadGivesUpAndTheHostThreadEnds) {
  std::atomic<int> outcome{-1};
  beginOnHostThread([&] { outcome = platform::X11Pasteboard().plainText().has_value() ? 1 : 0; });
  QThread::msleep(50);  // the read is waiting for this thread now
  runtime.stop();
  EXPECT_FALSE(runtime.thread().isRunning());
  EXPECT_EQ(outcome, 0);
  EXPECT_EQ(engine.hostMessenger().thread(), QThread::currentThread());
}

// Whatever else holds the host thread holds stop() no longer than its limit;
// a later stop() waits for the same end.
TEST_F(HostRuntimeStopTest, AHostThreadBusyPastTheLimitIsLeftAndALaterStopWaitsForIt) {
  beginOnHostThread([] { std::this_thread::sleep_for(1500ms); });
  QElapsedTimer elapsed;
  elapsed.start();
  EXPECT_FALSE(runtime.stop(200ms));
  EXPECT_LT(elapsed.elapsed(), 1000);
  EXPECT_TRUE(runtime.stop(10s));
  EXPECT_FALSE(runtime.thread().isRunning());
  EXPECT_EQ(engine.hostMessenger().thread(), QThread::currentThread());
}

}  // namespace
}  // namespace host::testing
