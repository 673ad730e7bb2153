#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <memory>
#include <string>
#include <vector>

#include "host/host_window_state.h"
#include "host/input/keyboard_injector.h"
#include "host/platform/x11/x11_desktop.h"
#include "tests/support/child_process.h"
#include "tests/support/event_loop.h"
#include "tests/support/xvfb_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace host::testing {
namespace {

using glidex::test::processEventsUntil;
using glidex::test::XvfbServer;

// The test's own connection: windows of its own and the window manager's
// properties, read as a pager would.
class Observer {
 public:
  explicit Observer(const QString& displayName) : display_(XOpenDisplay(displayName.toLocal8Bit().constData())) {}
  ~Observer() {
    if (display_) XCloseDisplay(display_);
  }
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;

  Display* display() const { return display_; }

  std::vector<unsigned long> property(Window window, const char* name, Atom type) const {
    std::vector<unsigned long> values;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, 64, False, type, &actualType,
                           &format, &count, &remaining, &data) == Success &&
        data && format == 32) {
      const auto* longs = reinterpret_cast<unsigned long*>(data);
      values.assign(longs, longs + count);
    }
    if (data) XFree(data);
    return values;
  }

  Window activeWindow() const {
    const auto values = property(DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return values.empty() ? None : values.front();
  }

  std::string nameOf(Window window) const {
    char* name = nullptr;
    std::string result;
    if (XFetchName(display_, window, &name) && name) result = name;
    if (name) XFree(name);
    return result;
  }

  bool hasState(Window window, const char* state) const {
    const Atom wanted = XInternAtom(display_, state, False);
    for (const unsigned long atom : property(window, "_NET_WM_STATE", XA_ATOM)) {
      if (atom == wanted) return true;
    }
    return false;
  }

  // The ICCCM state the window manager gives a client window (1 normal, 3 iconic).
  long wmState(Window window) const {
    const Atom type = XInternAtom(display_, "WM_STATE", False);
    const auto values = property(window, "WM_STATE", type);
    return values.empty() ? -1 : static_cast<long>(values.front());
  }

  Window createWindow(const char* name) {
    const Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 100, 100, 400, 300, 0, 0, 0xffffff);
    XStoreName(display_, window, name);
    XSelectInput(display_, window, KeyPressMask | PropertyChangeMask);
    XMapWindow(display_, window);
    XSync(display_, False);
    return window;
  }

  // The keysyms of the key presses a window of ours received.
  std::vector<KeySym> keyPresses() {
    std::vector<KeySym> keys;
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == KeyPress) keys.push_back(XLookupKeysym(&event.xkey, 0));
    }
    return keys;
  }

 private:
  Display* display_;
};

// One X server with a real window manager (openbox) for the suite: the chords
// whose meaning is a window manager's act on the active window.
class X11ChordsUnderAWindowManager : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!XvfbServer::isInstalled() || QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) {
      skipReason = "Xvfb or openbox is not installed";
      return;
    }
    xvfb = std::make_unique<XvfbServer>();
    if (!xvfb->start(1280, 800)) {
      setUpFailure = "Xvfb did not start";
      return;
    }
    observer = std::make_unique<Observer>(xvfb->displayName());
    windowManager = std::make_unique<QProcess>();
    windowManager->setProcessEnvironment(environment());
    windowManager->setStandardOutputFile(QProcess::nullDevice());
    windowManager->setStandardErrorFile(QProcess::nullDevice());
    windowManager->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    // The window manager names itself on the root window before it manages
    // windows: it is ready once it has managed one of ours.
    const bool ready = processEventsUntil(
        [] {
          const Window probe = observer->createWindow("Probe");
          const bool managed = processEventsUntil([&] { return observer->wmState(probe) == NormalState; }, 1000);
          XDestroyWindow(observer->display(), probe);
          XSync(observer->display(), False);
          return managed;
        },
        30000);
    desktop = platform::X11Desktop::open(xvfb->displayName());
    if (!ready || !desktop) setUpFailure = "openbox or the desktop did not come up";
  }

  static void TearDownTestSuite() {
    desktop.reset();
    if (windowManager) glidex::test::stopChildProcess(*windowManager);
    windowManager.reset();
    observer.reset();
    xvfb.reset();
  }

  static QProcessEnvironment environment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), xvfb->displayName());
    env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));
    env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // GTK prints what the entry holds in the locale's charset: a session without a
    // locale (a fresh root console) would make it ASCII.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return env;
  }

  void SetUp() override {
    if (!skipReason.empty()) GTEST_SKIP() << skipReason;
    ASSERT_TRUE(setUpFailure.empty()) << setUpFailure;
    keyboard = std::make_unique<KeyboardInjector>(desktop->inputEvents(), keyboardState);
  }

  void chord(std::initializer_list<const char*> modifiers, const char* key) {
    for (const char* modifier : modifiers) keyboard->pressKey(QString::fromLatin1(modifier));
    keyboard->tapKey(QString::fromLatin1(key));
    for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it) keyboard->releaseKey(QString::fromLatin1(*it));
  }

  // A GTK entry dialog, which prints what it holds when accepted.
  void startEntry(QProcess& entry) const {
    entry.setProcessEnvironment(environment());
    entry.setStandardErrorFile(QProcess::nullDevice());
    entry.start(QStringLiteral("zenity"), {QStringLiteral("--entry"), QStringLiteral("--title"), QStringLiteral("Entry")});
  }

  // Return accepts the dialog: what the entry held.
  QString acceptEntry(QProcess& entry) {
    keyboard->tapKey(QStringLiteral("return"));
    const bool finished = entry.waitForFinished(10000);
    const QString held = QString::fromUtf8(entry.readAllStandardOutput()).trimmed();
    glidex::test::stopChildProcess(entry);
    return finished ? held : QStringLiteral("(the dialog did not end)");
  }

  // Keys sent the moment a new dialog is active can be lost: a probe is typed until
  // it comes back as the entry's selection, which what is typed next replaces.
  bool entryTakesKeys() {
    return processEventsUntil(
        [&] {
          keyboard->typeUnicodeText(QStringLiteral("-"));
          chord({"command"}, "a");
          return processEventsUntil([&] { return primarySelection() == QStringLiteral("-"); }, 1000);
        },
        20000);
  }

  bool becomesActive(const std::string& name) {
    return processEventsUntil([&] { return observer->nameOf(observer->activeWindow()) == name; }, 20000);
  }

  QString primarySelection() const {
    QString text;
    xvfb->run(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("primary")},
              &text);
    return text;
  }

  static inline std::string skipReason;
  static inline std::string setUpFailure;
  static inline std::unique_ptr<XvfbServer> xvfb;
  static inline std::unique_ptr<QProcess> windowManager;
  static inline std::unique_ptr<Observer> observer;
  static inline std::shared_ptr<platform::X11Desktop> desktop;

  KeyboardState keyboardState;
  std::unique_ptr<KeyboardInjector> keyboard;
};

TEST_F(X11ChordsUnderAWindowManager, TypedTextArrivesInAGtkEntryAndCommandASelectsAllOfIt) {
  if (QStandardPaths::findExecutable(QStringLiteral("zenity")).isEmpty()) GTEST_SKIP() << "zenity is not installed";
  QProcess entry;
  startEntry(entry);
  ASSERT_TRUE(becomesActive("Entry"));

  const QString text = QStringLiteral("Grüße aus Köln — 日本語 😀");
  keyboard->typeUnicodeText(text);
  // Nothing is selected after typing; command+a selects the whole entry, which
  // makes it the primary selection.
  chord({"command"}, "a");
  QString selected;
  EXPECT_TRUE(processEventsUntil(
      [&] {
        selected = primarySelection();
        return selected == text;
      },
      10000))
      << selected.toStdString();

  EXPECT_EQ(acceptEntry(entry).toStdString(), text.toStdString());
}

TEST_F(X11ChordsUnderAWindowManager, TypedTextArrivesExactlyWithCapsLockOnAndAcrossALayoutChange) {
  if (QStandardPaths::findExecutable(QStringLiteral("zenity")).isEmpty()) GTEST_SKIP() << "zenity is not installed";
  struct Case {
    const char* what;
    // Run before the text, between its halves and after it.
    std::vector<QStringList> before;
    std::vector<QStringList> midway;
    std::vector<QStringList> after;
  };
  const QStringList capsLock{QStringLiteral("capslock")};
  const Case cases[] = {
      {"Caps Lock on", {capsLock}, {}, {capsLock}},
      // The spares of the first half are empty in the new keymap, "@" is on another key.
      {"another layout loaded midway", {}, {{QStringLiteral("setxkbmap"), QStringLiteral("gb")}},
       {{QStringLiteral("setxkbmap"), QStringLiteral("us")}}},
  };
  const QString firstHalf = QStringLiteral("Grüße aus Köln, ");
  const QString secondHalf = QStringLiteral("schön Señor Müller @ 日本 😀");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QProcess entry;
    startEntry(entry);
    ASSERT_TRUE(becomesActive("Entry"));
    ASSERT_TRUE(entryTakesKeys());
    // A key name taps that key; anything else is an X client run to its end.
    const auto perform = [&](const std::vector<QStringList>& steps) {
      for (const QStringList& step : steps) {
        if (step.size() == 1) {
          keyboard->tapKey(step.front());
        } else {
          EXPECT_TRUE(xvfb->run(step.front(), step.mid(1)));
        }
      }
    };
    perform(c.before);
    keyboard->typeUnicodeText(firstHalf);
    if (!c.midway.empty()) {
      // The dialog has read the first half before the keymap changes under it.
      chord({"command"}, "a");
      ASSERT_TRUE(processEventsUntil([&] { return primarySelection() == firstHalf; }, 10000));
      keyboard->tapKey(QStringLiteral("end"));
    }
    perform(c.midway);
    keyboard->typeUnicodeText(secondHalf);
    perform(c.after);
    EXPECT_EQ(acceptEntry(entry).toStdString(), (firstHalf + secondHalf).toStdString());
  }
}

TEST_F(X11ChordsUnderAWindowManager, FullScreenTogglesAndMinimizeIconifiesTheActiveWindow) {
  const Window window = observer->createWindow("Front");
  ASSERT_TRUE(becomesActive("Front"));
  observer->keyPresses();

  chord({"control", "command"}, "f");
  EXPECT_TRUE(processEventsUntil([&] { return observer->hasState(window, "_NET_WM_STATE_FULLSCREEN"); }, 10000));
  chord({"control", "command"}, "f");
  EXPECT_TRUE(processEventsUntil([&] { return !observer->hasState(window, "_NET_WM_STATE_FULLSCREEN"); }, 10000));

  chord({"command"}, "m");
  EXPECT_TRUE(processEventsUntil([&] { return observer->wmState(window) == IconicState; }, 10000));
  EXPECT_TRUE(observer->hasState(window, "_NET_WM_STATE_HIDDEN"));

  // The window got the modifier keys at most, never the chords' letters.
  for (const KeySym key : observer->keyPresses()) {
    EXPECT_NE(key, static_cast<KeySym>(XK_f));
    EXPECT_NE(key, static_cast<KeySym>(XK_m));
  }
  XDestroyWindow(observer->display(), window);
  XSync(observer->display(), False);
}

}  // namespace
}  // namespace host::testing
