// The shell on a real X server: tray icon embedded in a real tray, its menu, and
// a screenshot of each of the four screens, the QR one read back with zbar.
// The parent test starts Xvfb with a tray and runs the child below inside it.
#include <QDir>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <qcoro/qcorotimer.h>

#include "app/presentation/screens/device_list_screen.h"
#include "app/presentation/screens/file_upload_screen.h"
#include "app/presentation/screens/preferences_window.h"
#include "app/presentation/screens/qr_window.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/support/x_server_session.h"

namespace glidex::test {
namespace {

constexpr const char* kChildMarker = "GLIDEX_SHELL_X11_CHILD";
constexpr const char* kShotsVariable = "GLIDEX_SHELL_SCREENSHOTS";

TEST(ShellOnX11, TrayMenuAndFourScreensUnderARealXServer) {
  if (qEnvironmentVariableIsSet(kChildMarker)) GTEST_SKIP() << "runs only as the parent";
  if (!XServerSession::available()) GTEST_SKIP() << XServerSession::missingReason().toStdString();
  XServerSession x;
  ASSERT_TRUE(x.start()) << x.lastError().toStdString();

  QTemporaryDir temporary;
  const QString shots = qEnvironmentVariableIsSet(kShotsVariable) ? qEnvironmentVariable(kShotsVariable) : temporary.path();
  QDir().mkpath(shots);
  QProcessEnvironment env = x.environment();
  env.insert(QString::fromLatin1(kChildMarker), QStringLiteral("1"));
  env.insert(QString::fromLatin1(kShotsVariable), shots);
  QProcess child;
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=ShellOnX11Child.*")});
  ASSERT_TRUE(child.waitForFinished(60000));
  const QString output = QString::fromUtf8(child.readAll());
  ASSERT_EQ(child.exitCode(), 0) << output.toStdString();
  ASSERT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();

  for (const char* name : {"preferences.png", "qr.png", "device_list.png", "file_transfer.png", "tray_menu.png"}) {
    EXPECT_TRUE(QFile::exists(QDir(shots).filePath(QString::fromLatin1(name)))) << name;
  }
  if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty()) return;
  QFile expected(QDir(shots).filePath(QStringLiteral("pairing.txt")));
  ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
  QProcess zbar;
  zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), QDir(shots).filePath("qr.png")});
  ASSERT_TRUE(zbar.waitForFinished(20000));
  EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), QString::fromUtf8(expected.readAll()).trimmed());
}

class ShellOnX11Child : public ShellFixture {
 protected:
  void SetUp() override {
    if (!qEnvironmentVariableIsSet(kChildMarker)) GTEST_SKIP() << "runs inside the parent's X server";
    ShellFixture::SetUp();
  }
  void TearDown() override {
    if (qEnvironmentVariableIsSet(kChildMarker)) ShellFixture::TearDown();
  }

  void shoot(QWidget* widget, const char* name) {
    // The fade-in has ended when the page drops its opacity effect; then one more paint.
    EXPECT_TRUE(processEventsUntil(
        [this] { return !root()->currentPage() || root()->currentPage()->graphicsEffect() == nullptr; }, 10000));
    processEventsUntil([] { return false; }, 200);
    const QString path = QDir(qEnvironmentVariable(kShotsVariable)).filePath(QString::fromLatin1(name));
    EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
  }
};

// Disabled in ordinary runs: only the parent above runs it, inside its X server.
TEST_F(ShellOnX11Child, DISABLED_TrayIsEmbeddedItsMenuOpensAndEachScreenIsShot) {
  ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
  ASSERT_TRUE(processEventsUntil([&] { return systemTray().icon()->geometry().isValid(); }, 10000))
      << "the icon was not embedded in the tray";

  // Left and right presses both open the menu.
  tray->onTrayMouseDown(Qt::LeftButton);
  ASSERT_TRUE(processEventsUntil([&] { return systemTray().contextMenu()->isVisible(); }));
  shoot(systemTray().contextMenu(), "tray_menu.png");
  systemTray().contextMenu()->hide();
  tray->onTrayMouseDown(Qt::RightButton);
  ASSERT_TRUE(processEventsUntil([&] { return systemTray().contextMenu()->isVisible(); }));
  systemTray().contextMenu()->hide();

  click(QStringLiteral("show_qr"));
  ASSERT_TRUE(processEventsUntil([&] { return page<QRWindow>() && page<QRWindow>()->card() && window().window()->isVisible(); }));
  shoot(window().window(), "qr.png");
  QFile pairing(QDir(qEnvironmentVariable(kShotsVariable)).filePath(QStringLiteral("pairing.txt")));
  ASSERT_TRUE(pairing.open(QIODevice::WriteOnly));
  pairing.write(page<QRWindow>()->card()->pairingText().toUtf8());
  pairing.close();

  addClient(QStringLiteral("192.168.1.23"));
  addClient(QStringLiteral("192.168.1.40"));
  controller->blockedIps.set({QStringLiteral("192.168.1.66")});
  click(QStringLiteral("device_list"));
  ASSERT_TRUE(processEventsUntil([&] { return page<DeviceListScreen>() && window().window()->isVisible(); }));
  shoot(window().window(), "device_list.png");

  controller->accessibilityGranted.set(false);
  controller->screenStreaming.set(true);
  click(QStringLiteral("prefs"));
  ASSERT_TRUE(processEventsUntil([&] { return page<PreferencesWindow>() && window().window()->isVisible(); }));
  shoot(window().window(), "preferences.png");

  ShellBridge::setFileSenderForTests(
      [](QString, ClientPtr, ShellBridge::FileProgress progress) -> QCoro::Task<ShellBridge::FileSendOutcome> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        progress(0.42);
        co_await QCoro::sleepFor(std::chrono::seconds(30));
        co_return ShellBridge::FileSendOutcome::Completed;
      });
  engine->plugin<engine::FileDialogs>().queueScriptedAnswers({QStringLiteral("/home/me/Holiday photos/beach.jpg")});
  click(QStringLiteral("send_file"));
  ASSERT_TRUE(processEventsUntil([&] { return page<FileUploadScreen>() != nullptr; }))
      << (uncaught.empty() ? std::string("no error") : uncaught.front()) << " picks "
      << int(engine->plugin<engine::FileDialogs>().shownDialogs().size()) << " message "
      << (root()->floatingMessage() ? root()->floatingMessage()->title().toStdString() : "none");
  EXPECT_TRUE(processEventsUntil([&] { return page<FileUploadScreen>()->state().progress() > 0; }))
      << page<FileUploadScreen>()->state().status().toStdString();
  EXPECT_TRUE(processEventsUntil([&] { return window().window()->isVisible(); }));
  shoot(window().window(), "file_transfer.png");
  EXPECT_TRUE(uncaught.empty());
}

}  // namespace
}  // namespace glidex::test
