/*
 * Exercises the engine's foundation plugins through their public calls: crash reports written as
 * JSON files under a directory, tray-backed notifications, package info, a launch-at-login client
 * that talks to a host over a method channel, and the generated registrant that installs all five.
 * Asynchronous plugin calls return coroutine tasks, which each test blocks on with waitFor, so
 * results are checked in sequence on the test thread. The launch-at-login fixture plays the host:
 * its handler runs on a second thread and keeps the enabled flag, an unreadable switch and a call
 * count in atomics that the test thread reads.
 */
#include <QFile>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <set>

#include "engine/channels/method_channel.h"
#include "engine/engine.h"
#include "engine/plugins/crash_reports.h"
#include "engine/plugins/generated_plugin_registrant.h"
#include "engine/plugins/launch_at_login.h"
#include "engine/plugins/notifications.h"
#include "engine/plugins/package_info.h"
#include "engine/plugins/window_manager.h"
#include "tests/support/scoped_env.h"

namespace engine {
namespace {

using QCoro::waitFor;

// Options shared by the crash-report tests; the API key among them must never reach a written
// report, and the project id is expected back under the report's options.
const CrashReportOptions kOptions{"AIzaFakeKeyForTests0000000000000000000", "1:123:ios:abc", "123", "glidex-test",
                                  "glidex-test.appspot.com", "com.glidex.desktop"};

TEST(CrashReportsTest, WritesOneJsonReportPerErrorWithoutTheApiKey) {
  QTemporaryDir dir;
  CrashReports reports(QDir(dir.filePath("reports")));
  // initialize has to finish before recordError; the test waits for its task and asserts the
  // plugin reports itself initialized.
  waitFor(reports.initialize(kOptions));
  ASSERT_TRUE(reports.initialized());

  // Each call returns the path of the file it wrote, and two calls give two different paths; an
  // empty stack trace and empty information are still written.
  const QString first = reports.recordError("boom", "#0 main", {"line one", "line two"}, true);
  const QString second = reports.recordError("again", "", {}, false);
  ASSERT_FALSE(first.isEmpty());
  ASSERT_FALSE(second.isEmpty());
  EXPECT_NE(first, second);

  QFile file(first);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  // The raw bytes are searched rather than the parsed keys, so the key would be caught under any
  // field name, not just apiKey.
  EXPECT_FALSE(text.contains(kOptions.apiKey.toUtf8())) << "the API key leaked into a report";
  const Value report = Value::parse(text.toStdString());
  EXPECT_EQ(report["fatal"], true);
  EXPECT_EQ(report["error"], "boom");
  EXPECT_EQ(report["stackTrace"], "#0 main");
  EXPECT_EQ(report["information"], Value::array({"line one", "line two"}));
  EXPECT_EQ(report["options"]["projectId"], "glidex-test");
  EXPECT_FALSE(report["options"].contains("apiKey"));
  EXPECT_FALSE(report["time"].get<std::string>().empty());
}

TEST(CrashReportsTest, DirectoryComesFromTheEnvironment) {
  QTemporaryDir dir;
  const auto reports = [&] {
    // The variable is set only while the constructor runs, so the directory must be read at
    // construction and kept after the environment is restored.
    const glidex::test::ScopedEnv crashDir("GLIDEX_CRASH_DIR", dir.path().toUtf8());
    return CrashReports();
  }();
  EXPECT_EQ(reports.directory().absolutePath(), QDir(dir.path()).absolutePath());
}

TEST(CrashReportsTest, UnwritableDirectoryGivesAnEmptyPath) {
  QTemporaryDir dir;
  // A plain file named "file" makes the directory "file/reports" impossible to create, so
  // recordError gives an empty path instead of throwing.
  QFile blocker(dir.filePath("file"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  CrashReports reports(QDir(dir.filePath("file/reports")));
  waitFor(reports.initialize(kOptions));
  EXPECT_TRUE(reports.recordError("x", "", {}, true).isEmpty());
}

// Something failing in a loop, or a peer making it fail, must not fill the disk:
// a burst beyond the window's allowance is dropped, and the oldest reports go
// once the directory holds its cap.
TEST(CrashReportsTest, WritingIsRateLimitedAndTheDirectoryCapped) {
  QTemporaryDir dir;
  auto now = std::chrono::steady_clock::now();
  // As the checks below bear out, the limits mean a cap of five files and three writes per
  // sixty-second window; the injected clock lets the test move time forward without sleeping.
  CrashReports reports(QDir(dir.filePath("reports")), CrashReportLimits{5, 3, std::chrono::seconds(60)},
                       [&now] { return now; });
  waitFor(reports.initialize(kOptions));
  QStringList written;
  // Ten errors in one window: the first three are written, and the fourth onward return an empty
  // path.
  for (int i = 0; i < 10; ++i) written << reports.recordError(QString::number(i), "", {}, true);
  EXPECT_EQ(written.filter(".json").size(), 3);
  EXPECT_TRUE(written[3].isEmpty());

  // Each round moves the clock one window ahead, opening room for three more writes; 3 + 9 = 12
  // reports are written in all, of which the cap keeps the last five.
  for (int round = 0; round < 3; ++round) {
    now += std::chrono::seconds(60);
    for (int i = 0; i < 3; ++i) reports.recordError(QStringLiteral("later %1 %2").arg(round).arg(i), "", {}, true);
  }
  // The name order must follow the writing order, since kept.last() is expected to be the latest
  // report, "later 2 2".
  const QStringList kept = reports.directory().entryList({"crash-*.json"}, QDir::Files, QDir::Name);
  ASSERT_EQ(kept.size(), 5);
  QFile newest(reports.directory().absoluteFilePath(kept.last()));
  ASSERT_TRUE(newest.open(QIODevice::ReadOnly));
  EXPECT_EQ(Value::parse(newest.readAll().toStdString())["error"], "later 2 2");
  EXPECT_FALSE(QFile::exists(written[0])) << "the oldest report goes first";
}

// The framework's message hook runs on any thread.
TEST(CrashReportsTest, ThreadsMayRecordAtOnce) {
  QTemporaryDir dir;
  // Limits high enough that neither drops any of the 8 × 10 = 80 writes, so every empty path
  // counts as a failure of concurrent recording.
  CrashReports reports(QDir(dir.filePath("reports")), CrashReportLimits{1000, 1000, std::chrono::seconds(60)});
  waitFor(reports.initialize(kOptions));
  std::vector<std::unique_ptr<QThread>> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back(QThread::create([&reports, &failures, t] {
      for (int i = 0; i < 10; ++i) {
        if (reports.recordError(QStringLiteral("thread %1 report %2").arg(t).arg(i), "", {}, true).isEmpty()) ++failures;
      }
    }));
    threads.back()->start();
  }
  for (auto& thread : threads) thread->wait();
  EXPECT_EQ(failures, 0);
  // Eighty separate files means no two threads produced the same name and overwrote each other.
  EXPECT_EQ(reports.directory().entryList({"crash-*.json"}, QDir::Files).size(), 80);
}

TEST(NotificationsTest, ShowsAndTapsTheLastPayload) {
  Notifications notifications;
  QString tapped;
  // initialize takes the callback run when a notification is tapped; it receives that
  // notification's payload.
  EXPECT_TRUE(waitFor(notifications.initialize([&](const QString& payload) { tapped = payload; })));
  int shown = 0;
  QObject::connect(&notifications, &Notifications::shown, [&](int id, const QString&, const QString& body, const QString&) {
    EXPECT_EQ(id, 42);
    EXPECT_EQ(body, "Successfully saved report.pdf");
    ++shown;
  });
  // The shown signal has already fired by the time the show task completes, so the count is
  // checked right after waitFor.
  waitFor(notifications.show(42, "File received", "Successfully saved report.pdf", "/tmp/report.pdf"));
  EXPECT_EQ(shown, 1);
  // tapLast hands the payload of the latest shown notification to the tap callback.
  notifications.tapLast();
  EXPECT_EQ(tapped, "/tmp/report.pdf");

  // A click on the tray's message taps the last notification.
  tapped.clear();
  QSystemTrayIcon tray;
  notifications.attachTray(&tray);
  // Emitting the tray signal directly stands in for a user click; the tray is never made visible.
  emit tray.messageClicked();
  EXPECT_EQ(tapped, "/tmp/report.pdf");
}

TEST(PackageInfoTest, ReportsTheBuildVersion) {
  // The app name and version come from the build, the version matching the compile-time macro.
  const auto info = waitFor(PackageInfo().fromPlatform());
  EXPECT_EQ(info.appName, "Glidex");
  EXPECT_EQ(info.version, GLIDEX_VERSION);
}

// The host side of the "autostart" channel on its own thread.
class LaunchAtLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MethodChannel host(engine_.hostMessenger(), "autostart");
    host.setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
      ++hostCalls_;
      // An unreadable state answers with an error rather than false, so the client can tell
      // "cannot read" from "off".
      if (call.method == "autostartIsEnabled" && unreadable_) {
        result.error("FAILED", "no login items");
      } else if (call.method == "autostartIsEnabled") {
        result.success(enabled_.load());
      } else if (call.method == "autostartSetEnabled" && call.arguments.is_object()) {
        // A missing setEnabledValue reads as false, so a malformed set call turns the flag off.
        enabled_ = call.arguments.value("setEnabledValue", false);
        result.success();
      } else {
        result.notImplemented();
      }
    });
    // Moved only after the handler is set; from here the handler runs on hostThread_, which is why
    // the state it touches is atomic.
    engine_.hostMessenger().moveToThread(&hostThread_);
    hostThread_.start();
  }
  void TearDown() override {
    // The thread is stopped before the fixture's members are destroyed, so the host messenger is
    // not torn down while its thread still runs events.
    hostThread_.quit();
    hostThread_.wait();
  }

  Engine engine_;
  QThread hostThread_;
  std::atomic<bool> enabled_{false};
  std::atomic<bool> unreadable_{false};
  std::atomic<int> hostCalls_{0};
};

TEST_F(LaunchAtLoginTest, DoesNothingBeforeSetupThenUsesTheHostChannel) {
  LaunchAtLogin launch;
  // Before setup both calls report false without reaching the host, as the zero call count shows.
  EXPECT_FALSE(waitFor(launch.enable()));
  EXPECT_FALSE(waitFor(launch.isEnabled()));
  EXPECT_EQ(hostCalls_, 0);
  EXPECT_FALSE(enabled_);

  launch.setup("Glidex", "/usr/bin/glidex");
  EXPECT_TRUE(waitFor(launch.enable()));
  EXPECT_TRUE(enabled_);
  EXPECT_TRUE(waitFor(launch.isEnabled()));
  EXPECT_TRUE(waitFor(launch.disable()));
  EXPECT_FALSE(waitFor(launch.isEnabled()));
  // Four host calls: enable, isEnabled, disable and isEnabled each make exactly one round trip.
  EXPECT_EQ(hostCalls_, 4);
}

TEST_F(LaunchAtLoginTest, AStateTheHostCannotReportIsAFailureNotOff) {
  unreadable_ = true;
  LaunchAtLogin launch;
  launch.setup("Glidex", "/usr/bin/glidex");
  // Yields true only when isEnabled throws; reaching the final co_return means the unreadable
  // state was read as a plain value.
  auto readFails = [](LaunchAtLogin& l) -> QCoro::Task<bool> {
    try {
      co_await l.isEnabled();
    } catch (const std::exception&) {
      co_return true;
    }
    co_return false;
  };
  EXPECT_TRUE(waitFor(readFails(launch)));
}

TEST(GeneratedPluginsTest, RegistersTheFoundationPluginsOnce) {
  Engine engine;
  registerGeneratedPlugins(engine);
  EXPECT_TRUE(engine.hasPlugin<CrashReports>());
  EXPECT_TRUE(engine.hasPlugin<Notifications>());
  EXPECT_TRUE(engine.hasPlugin<PackageInfo>());
  EXPECT_TRUE(engine.hasPlugin<WindowManager>());
  EXPECT_TRUE(engine.hasPlugin<LaunchAtLogin>());
  const auto order = engine.pluginOrder();
  // Turning the order into a set drops duplicates, so equal sizes mean no plugin was registered
  // twice.
  EXPECT_EQ(std::set<std::type_index>(order.begin(), order.end()).size(), order.size());
  // With no window shown, the window manager reports not visible.
  EXPECT_FALSE(waitFor(engine.plugin<WindowManager>().isVisible()));
  EXPECT_EQ(&Engine::instance(), &engine);
}

}  // namespace
}  // namespace engine
