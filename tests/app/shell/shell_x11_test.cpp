// The shell on a real X server with a window manager: tray icon embedded in a real
// tray, its menu, a screenshot of each of the four screens (the QR one grabbed from
// the screen and read back with zbar), alerts and dialogs stacked above the
// always-on-top file window, and that window's keep-above ending with its screen.
// The parent test starts Xvfb with a tray and openbox and runs the children below
// inside it.
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QWindow>
#include <qcoro/qcorotimer.h>

#include "app/presentation/screens/device_list_screen.h"
#include "app/presentation/screens/file_upload_screen.h"
#include "app/presentation/screens/preferences_window.h"
#include "app/presentation/screens/qr_window.h"
#include "engine/plugins/alerts.h"
#include "engine/plugins/file_dialogs.h"
#include "engine/state/detached_task.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/x_server_session.h"

// Xlib last: its macros (Status, None, Bool...) clash with Qt and GoogleTest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status
#undef None
#undef Bool
#undef Unsorted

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
  // A window manager, as on a desktop: it stacks and focuses the windows.
  QProcess windowManager;
  if (!QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) {
    windowManager.setProcessEnvironment(x.environment());
    windowManager.setStandardOutputFile(QProcess::nullDevice());
    windowManager.setStandardErrorFile(QProcess::nullDevice());
    windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    ASSERT_TRUE(windowManager.waitForStarted(5000));
  }
  const auto stopWindowManager = qScopeGuard([&windowManager] { stopChildProcess(windowManager); });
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
  ASSERT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 3 tests"))) << output.toStdString();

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
  // What the X server shows of the window: no rendering of our own in between.
  void grabFromScreen(QWidget* widget, const char* name) {
    EXPECT_TRUE(processEventsUntil(
        [this] { return !root()->currentPage() || root()->currentPage()->graphicsEffect() == nullptr; }, 10000));
    processEventsUntil([] { return false; }, 300);
    const QString path = QDir(qEnvironmentVariable(kShotsVariable)).filePath(QString::fromLatin1(name));
    QScreen* screen = widget->screen();
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->grabWindow(widget->winId()).save(path)) << path.toStdString();
  }
};

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

// The window manager's view of the top-level windows: bottom to top, and the active one.
class WindowManagerView {
 public:
  WindowManagerView() : display_(XOpenDisplay(nullptr)) {}
  bool connected() const { return display_ != nullptr; }

  bool managed() const { return !windowList("_NET_SUPPORTING_WM_CHECK").empty(); }
  std::vector<unsigned long> stacking() const { return windowList("_NET_CLIENT_LIST_STACKING"); }
  unsigned long active() const {
    const auto list = windowList("_NET_ACTIVE_WINDOW");
    return list.empty() ? 0 : list.front();
  }
  // Above: later in the stacking order. -1 when either is not listed.
  int stackPosition(unsigned long window) const {
    const auto list = stacking();
    const auto found = std::find(list.begin(), list.end(), window);
    return found == list.end() ? -1 : int(found - list.begin());
  }

 private:
  std::vector<unsigned long> windowList(const char* property) const {
    std::vector<unsigned long> windows;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom name = XInternAtom(display_.get(), property, False);
    if (XGetWindowProperty(display_.get(), DefaultRootWindow(display_.get()), name, 0, 1024, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        data && format == 32) {
      const auto* ids = reinterpret_cast<const unsigned long*>(data);
      windows.assign(ids, ids + count);
    }
    if (data) XFree(data);
    return windows;
  }

  std::unique_ptr<Display, DisplayCloser> display_;
};

// Another application's window: a plain top-level of a connection of its own,
// which the test activates as a taskbar or pager would.
class OtherApplicationWindow {
 public:
  OtherApplicationWindow() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    Display* display = display_.get();
    window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 700, 700, 0, 0, 0xffffff);
    XStoreName(display, window_, "another application");
    XMapWindow(display, window_);
    XFlush(display);
  }
  unsigned long id() const { return window_; }

  void activate() const {
    Display* display = display_.get();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // asked for by the user, through a pager
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
  }

 private:
  std::unique_ptr<Display, DisplayCloser> display_;
  unsigned long window_ = 0;
};

// The window's _NET_WM_STATE as the X tools print it.
QString netWmState(unsigned long window) {
  QProcess xprop;
  xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), QStringLiteral("_NET_WM_STATE")});
  if (!xprop.waitForFinished(10000)) return QStringLiteral("xprop did not finish");
  return QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
}

bool keptAbove(unsigned long window) { return netWmState(window).contains(QStringLiteral("_NET_WM_STATE_ABOVE")); }

template <class DialogType>
DialogType* shownDialog() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<DialogType*>(widget); dialog && dialog->isVisible()) return dialog;
  }
  return nullptr;
}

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
  grabFromScreen(window().window(), "qr.png");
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

// The file window stays on top; every alert and dialog that opens after it is
// stacked above it and takes the focus, as the window manager reports them.
TEST_F(ShellOnX11Child, DISABLED_AlertsAndDialogsOpenAboveTheAlwaysOnTopWindowWithTheFocus) {
  WindowManagerView view;
  ASSERT_TRUE(view.connected());
  ASSERT_TRUE(processEventsUntil([&] { return view.managed(); }, 10000)) << "no window manager is running";

  addClient(QStringLiteral("192.168.1.23"));
  ShellBridge::setFileSenderForTests([](QString, ClientPtr, ShellBridge::FileProgress) -> QCoro::Task<ShellBridge::FileSendOutcome> {
    co_await QCoro::sleepFor(std::chrono::seconds(60));
    co_return ShellBridge::FileSendOutcome::Completed;
  });
  engine->plugin<engine::FileDialogs>().queueScriptedAnswers({QStringLiteral("/home/me/notes.txt")});
  click(QStringLiteral("send_file"));
  // Kept on top once the switch has ended (changing the flag maps the window anew).
  ASSERT_TRUE(processEventsUntil([&] {
    return page<FileUploadScreen>() && window().window()->isVisible() &&
           window().window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint) &&
           view.stackPosition(window().window()->winId()) >= 0;
  }, 10000));
  processEventsUntil([] { return false; }, 300);
  const unsigned long fileWindow = window().window()->winId();
  ASSERT_GE(view.stackPosition(fileWindow), 0);

  // Real alerts and dialogs, as the program shows them when no script answers.
  engine::Alerts alerts;
  engine::FileDialogs dialogs;
  const auto expectInFront = [&](QWidget* dialog, const char* what) {
    ASSERT_NE(dialog, nullptr) << what;
    const unsigned long id = dialog->winId();
    EXPECT_TRUE(processEventsUntil([&] { return view.stackPosition(id) > view.stackPosition(fileWindow); }, 10000))
        << what << " is under the file window";
    EXPECT_TRUE(processEventsUntil([&] { return view.active() == id; }, 10000)) << what << " has no focus";
  };

  engine::startDetached([](engine::Alerts& alerts) -> QCoro::Task<> {
    co_await alerts.showYesNo(QStringLiteral("Incoming File"), QStringLiteral("Vantor wants to send: a.txt"));
  }(alerts));
  ASSERT_TRUE(processEventsUntil([] { return shownDialog<QMessageBox>() != nullptr; }));
  expectInFront(shownDialog<QMessageBox>(), "the yes/no alert");
  alerts.answerOpen(engine::AlertButton::No);
  ASSERT_TRUE(processEventsUntil([] { return shownDialog<QMessageBox>() == nullptr; }));

  // The file window is brought forward again (as a prompt does) before the next one.
  window().window()->raise();
  window().window()->activateWindow();
  engine::startDetached([](engine::Alerts& alerts) -> QCoro::Task<> {
    co_await alerts.showCustom(QStringLiteral("Screen Viewing Request"), QStringLiteral("A phone asks to view"),
                               QStringLiteral("Allow"), QStringLiteral("Deny"));
  }(alerts));
  ASSERT_TRUE(processEventsUntil([] { return shownDialog<QMessageBox>() != nullptr; }));
  expectInFront(shownDialog<QMessageBox>(), "the titled-button alert");
  alerts.answerOpen(engine::AlertButton::Negative);
  ASSERT_TRUE(processEventsUntil([] { return shownDialog<QMessageBox>() == nullptr; }));

  engine::startDetached([](engine::FileDialogs& dialogs) -> QCoro::Task<> {
    co_await dialogs.saveFile(QStringLiteral("Save received file"), QStringLiteral("a.txt"));
  }(dialogs));
  ASSERT_TRUE(processEventsUntil([] { return shownDialog<QFileDialog>() != nullptr; }));
  expectInFront(shownDialog<QFileDialog>(), "the save dialog");
  dialogs.answerOpen(std::nullopt);
  EXPECT_TRUE(uncaught.empty());
}

// Keep-above is the file screen's while it is shown: the screens opened after a
// send are ordinary windows that another application's window can cover, and the
// finished transfer does not come back with a later prompt.
TEST_F(ShellOnX11Child, DISABLED_KeepAboveEndsWithTheFileScreen) {
  if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty()) GTEST_SKIP() << "xprop (x11-utils) is missing";
  WindowManagerView view;
  ASSERT_TRUE(view.connected());
  ASSERT_TRUE(processEventsUntil([&] { return view.managed(); }, 10000)) << "no window manager is running";
  // The native window's id: QWidget::winId() keeps the old one once a flag change made the window anew.
  const auto ours = [&] { return window().window()->windowHandle() ? window().window()->windowHandle()->winId() : 0; };
  const auto shownAndManaged = [&] {
    return window().window()->isVisible() && view.stackPosition(ours()) >= 0;
  };

  addClient(QStringLiteral("192.168.1.23"));
  ShellBridge::setFileSenderForTests([](QString, ClientPtr, ShellBridge::FileProgress progress) -> QCoro::Task<ShellBridge::FileSendOutcome> {
    co_await QCoro::sleepFor(std::chrono::milliseconds(500));
    progress(1.0);
    co_return ShellBridge::FileSendOutcome::Completed;
  });
  engine->plugin<engine::FileDialogs>().queueScriptedAnswers({QStringLiteral("/home/me/notes.txt")});
  click(QStringLiteral("send_file"));
  ASSERT_TRUE(processEventsUntil([&] { return page<FileUploadScreen>() && shownAndManaged(); }, 10000));
  EXPECT_TRUE(processEventsUntil([&] { return keptAbove(ours()); }, 10000))
      << "the file screen is kept above while shown: " << netWmState(ours()).toStdString();

  // The transfer's end hides the window; a prompt shows it again later, as an
  // incoming file does, with an alert over it.
  ASSERT_TRUE(processEventsUntil([&] { return !window().window()->isVisible(); }, 10000));
  processEventsUntil([] { return false; }, 300);
  finishTask(window().show());
  ASSERT_TRUE(processEventsUntil(shownAndManaged, 10000));
  processEventsUntil([] { return false; }, 300);
  EXPECT_EQ(page<FileUploadScreen>(), nullptr) << "the finished transfer came back";
  EXPECT_FALSE(keptAbove(ours())) << netWmState(ours()).toStdString();
  engine::Alerts alerts;
  engine::startDetached([](engine::Alerts& alerts) -> QCoro::Task<> {
    co_await alerts.showYesNo(QStringLiteral("Incoming File"), QStringLiteral("Vantor wants to send: a.txt"));
  }(alerts));
  ASSERT_TRUE(processEventsUntil([] { return shownDialog<QMessageBox>() != nullptr; }));
  const unsigned long alert = shownDialog<QMessageBox>()->winId();
  EXPECT_TRUE(processEventsUntil([&] { return view.stackPosition(alert) > view.stackPosition(ours()); }, 10000));
  EXPECT_FALSE(keptAbove(alert)) << "over an ordinary window an alert is ordinary too";
  alerts.answerOpen(engine::AlertButton::No);
  ASSERT_TRUE(processEventsUntil([] { return shownDialog<QMessageBox>() == nullptr; }));
  finishTask(window().hide());

  OtherApplicationWindow other;
  ASSERT_NE(other.id(), 0u);
  ASSERT_TRUE(processEventsUntil([&] { return view.stackPosition(other.id()) >= 0; }, 10000));
  for (const char* key : {"prefs", "device_list"}) {
    click(QString::fromLatin1(key));
    ASSERT_TRUE(processEventsUntil(shownAndManaged, 10000)) << key;
    processEventsUntil([] { return false; }, 300);
    const unsigned long shown = ours();
    EXPECT_FALSE(keptAbove(shown)) << key << ": " << netWmState(shown).toStdString();
    ASSERT_TRUE(processEventsUntil([&] { return view.stackPosition(shown) > view.stackPosition(other.id()); }, 10000))
        << key << " opens in front";
    other.activate();
    EXPECT_TRUE(processEventsUntil([&] { return view.stackPosition(other.id()) > view.stackPosition(shown); }, 10000))
        << "the activated window of another application stays behind " << key;
    finishTask(window().hide());
  }
  EXPECT_TRUE(uncaught.empty()) << (uncaught.empty() ? std::string() : uncaught.front());
}

}  // namespace
}  // namespace glidex::test
